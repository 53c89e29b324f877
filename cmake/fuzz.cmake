# Fuzz targets: every fuzz/*.cc is one libFuzzer target, fuzz_<name>, with a
# seed corpus in fuzz/corpus/<name>/. Built apart from everything else, with
# clang: CC=clang CXX=clang++ cmake -DKELVANE_FUZZ=ON, then the target fuzz.
# scripts/fuzz builds and runs them.
option(KELVANE_FUZZ "Build the fuzz targets (clang and libFuzzer)" OFF)
if(NOT KELVANE_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELVANE_FUZZ needs clang: CC=clang CXX=clang++")
endif()

# The library's readers of outside input live in the four lower layers;
# the fuzz targets link those alone, without the supervision layer,
# which no target needs. Coverage for the fuzzer, and every memory
# error or undefined behaviour a finding.
set(fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
set(fuzz_layers base resolve net report)
add_library(ping_fuzz STATIC)
foreach(layer ${fuzz_layers})
  target_compile_options(ping_${layer} PRIVATE ${fuzz_sanitizers}
                         -fsanitize=fuzzer-no-link -fno-omit-frame-pointer)
  target_sources(ping_fuzz PRIVATE $<TARGET_OBJECTS:ping_${layer}>)
endforeach()
target_include_directories(ping_fuzz PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(ping_fuzz PUBLIC ${fuzz_sanitizers}
                       -fno-omit-frame-pointer)
target_link_options(ping_fuzz PUBLIC ${fuzz_sanitizers})
target_link_libraries(ping_fuzz PUBLIC Threads::Threads OpenSSL::SSL
                      OpenSSL::Crypto PkgConfig::CARES PkgConfig::IDN2)

add_custom_target(fuzz)
file(GLOB fuzz_sources CONFIGURE_DEPENDS fuzz/*.cc)
foreach(f ${fuzz_sources})
  get_filename_component(name ${f} NAME_WE)
  add_executable(fuzz_${name} ${f})
  target_link_libraries(fuzz_${name} PRIVATE ping_fuzz)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz fuzz_${name})
endforeach()
