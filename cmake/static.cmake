# One statically linked executable that runs on any Linux of its
# architecture: the tool (and pingcall) linked fully static against a slim libcurl built from
# source and installed under KELVANE_STATIC_CURL, plus the static archives
# of OpenSSL, nghttp2, zlib and c-ares. scripts/build-static builds that
# libcurl and sets this; empty (the default) links the system's libcurl.
set(KELVANE_STATIC_CURL "" CACHE PATH
    "Prefix of a static libcurl: link fully static executables against it")
if(NOT KELVANE_STATIC_CURL)
  return()
endif()
if(KELVANE_SANITIZE)
  message(FATAL_ERROR "a static executable cannot carry the sanitizers")
endif()

# Every library found from here on, by find_library, find_package or
# pkg-config (c-ares for the tool's resolver), is a static archive.
# libcurl's dependencies are named here: curl-config and libcurl.pc would
# wrap them in -Wl,-Bdynamic and give a mixed binary.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_library(KELVANE_NGHTTP2_A nghttp2 REQUIRED)
find_library(KELVANE_Z_A z REQUIRED)

# Defined before find_package(CURL), which then keeps it.
add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${KELVANE_STATIC_CURL}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${KELVANE_STATIC_CURL}/include"
  INTERFACE_LINK_LIBRARIES
    "${KELVANE_NGHTTP2_A};OpenSSL::SSL;OpenSSL::Crypto;${KELVANE_Z_A};Threads::Threads")
set(CURL_NO_CURL_CMAKE ON)
set(CURL_INCLUDE_DIR "${KELVANE_STATIC_CURL}/include" CACHE PATH "" FORCE)
set(CURL_LIBRARY "${KELVANE_STATIC_CURL}/lib/libcurl.a" CACHE FILEPATH "" FORCE)

# Position-independent, so that the kernel loads it at a random address,
# when the toolchain can link it so (the C library's rcrt1.o); a plain
# static executable otherwise.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fPIE)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles("int main() { return 0; }" KELVANE_STATIC_PIE)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(KELVANE_STATIC_PIE)
  add_compile_options(-fPIE)
  add_link_options(-static-pie)
  # Its twenty thousand relocations packed into a few kilobytes, which the
  # start-up reads instead of half a megabyte.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" KELVANE_RELR)
  if(KELVANE_RELR)
    add_link_options(LINKER:-z,pack-relative-relocs)
  endif()
else()
  message(STATUS "static-pie cannot be linked here: a plain static executable")
  add_link_options(-static)
endif()
