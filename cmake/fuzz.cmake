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

# The library as the targets see it: coverage for the fuzzer, and every
# memory error or undefined behaviour a finding.
set(fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
target_compile_options(ping PUBLIC ${fuzz_sanitizers} -fsanitize=fuzzer-no-link
                       -fno-omit-frame-pointer)
target_link_options(ping PUBLIC ${fuzz_sanitizers})

add_custom_target(fuzz)
file(GLOB fuzz_sources CONFIGURE_DEPENDS fuzz/*.cc)
foreach(f ${fuzz_sources})
  get_filename_component(name ${f} NAME_WE)
  add_executable(fuzz_${name} ${f})
  target_link_libraries(fuzz_${name} PRIVATE ping OpenSSL::Crypto)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz fuzz_${name})
endforeach()
