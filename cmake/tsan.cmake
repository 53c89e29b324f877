# The supervision tests (ping/run/*_test.cc: relays, the capture buffer,
# tees, pipes, the error channel, Run) under ThreadSanitizer, as the one
# program run_tsan_test. Built apart from everything else, and only that
# target: cmake -DKELVANE_TSAN=ON, then the target run_tsan_test.
option(KELVANE_TSAN "Build the supervision tests with ThreadSanitizer" OFF)
if(NOT KELVANE_TSAN)
  return()
endif()

foreach(layer ${ping_layers})
  target_compile_options(ping_${layer} PRIVATE -fsanitize=thread
                         -fno-omit-frame-pointer)
endforeach()
target_compile_options(ping PUBLIC -fsanitize=thread -fno-omit-frame-pointer)
target_link_options(ping PUBLIC -fsanitize=thread)

find_package(GTest REQUIRED)
file(GLOB run_tests CONFIGURE_DEPENDS ping/run/*_test.cc)
add_executable(run_tsan_test ${run_tests})
target_link_libraries(run_tsan_test PRIVATE ping GTest::gtest_main)
