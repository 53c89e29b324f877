# Timing programs: built, never run by ctest. A package build leaves them
# out: -DKELVANE_BENCH=OFF.
option(KELVANE_BENCH "Build the timing programs under bench/" ON)
if(NOT KELVANE_BENCH)
  return()
endif()
file(GLOB bench_sources CONFIGURE_DEPENDS bench/*.cc)
foreach(b ${bench_sources})
  get_filename_component(name ${b} NAME_WE)
  add_executable(bench_${name} ${b})
  target_link_libraries(bench_${name} PRIVATE ping)
endforeach()
