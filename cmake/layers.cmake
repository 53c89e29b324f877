# The ping library in layers: base, resolve, net, report, run, each folder
# of ping/ one object library. A layer's sources see the headers of their
# own layer and of the layers below it, and no others, so an include that
# runs up the layers fails to compile. The source tree itself is never on
# their include path: each layer sees its headers through a directory of
# links made here, build/layers/<layer>/ping/...
#
# The public headers ping/*.h belong to the layer that first needs them:
# the vocabulary (error.h, io.h) to all, report.h to report, command.h to
# run. ping/ping.h, which includes them all, only to programs above the
# library.
set(ping_layers base resolve net report run)
set(ping_public_base error.h io.h)
set(ping_public_report report.h)
set(ping_public_run command.h)

set(below "")
foreach(layer ${ping_layers})
  set(view ${CMAKE_CURRENT_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${view}/ping)
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/ping/${layer}
       ${view}/ping/${layer} SYMBOLIC)
  foreach(h ${ping_public_${layer}})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/ping/${h} ${view}/ping/${h}
         SYMBOLIC)
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ping/${layer}/*.cc)
  list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
  add_library(ping_${layer} OBJECT ${sources})
  target_include_directories(ping_${layer} PUBLIC ${view})
  target_link_libraries(ping_${layer} PUBLIC ${below})
  set(below ping_${layer})
endforeach()

# What each layer uses beyond the standard library.
target_link_libraries(ping_base PUBLIC Threads::Threads PRIVATE OpenSSL::Crypto)
target_link_libraries(ping_resolve PRIVATE PkgConfig::CARES PkgConfig::IDN2)
target_link_libraries(ping_net PRIVATE CURL::libcurl OpenSSL::SSL
                      OpenSSL::Crypto)
target_compile_definitions(ping_report PRIVATE
                           KELVANE_HOMEPAGE="${KELVANE_HOMEPAGE}")

# The library as programs link it: one archive of every layer's objects.
add_library(ping STATIC)
foreach(layer ${ping_layers})
  target_sources(ping PRIVATE $<TARGET_OBJECTS:ping_${layer}>)
endforeach()
target_include_directories(ping PUBLIC
                           $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
target_link_libraries(ping PUBLIC Threads::Threads
                      PRIVATE CURL::libcurl OpenSSL::SSL OpenSSL::Crypto
                      PkgConfig::CARES PkgConfig::IDN2)
