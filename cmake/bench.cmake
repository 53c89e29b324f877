# Timing programs: built, never run by ctest.
file(GLOB bench_sources CONFIGURE_DEPENDS bench/*.cc)
foreach(b ${bench_sources})
  get_filename_component(name ${b} NAME_WE)
  add_executable(bench_${name} ${b})
  target_link_libraries(bench_${name} PRIVATE ping)
endforeach()
