# Unit tests beside the code, and the real binary against servers on loopback.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE unit_sources CONFIGURE_DEPENDS ping/*_test.cc)
add_executable(ping_test ${unit_sources})
target_link_libraries(ping_test PRIVATE ping GTest::gtest_main
                      CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
gtest_discover_tests(ping_test DISCOVERY_MODE PRE_TEST
                     PROPERTIES TIMEOUT 120)

# The entry's own logic, for what no process can be started with (an empty
# argument vector: the kernel puts the program's name in).
add_executable(entry_test tests/entry_test.cc entry.cc signals.cc)
target_link_libraries(entry_test PRIVATE ping GTest::gtest_main)
gtest_discover_tests(entry_test DISCOVERY_MODE PRE_TEST)

# Every public function, called by a program that includes ping/ping.h alone.
add_executable(api_test tests/api_test.cc)
target_link_libraries(api_test PRIVATE ping GTest::gtest_main)
gtest_discover_tests(api_test DISCOVERY_MODE PRE_TEST)

# A program that calls the library's reports directly, for the tests below.
# It includes the public header only, as any other program would.
add_executable(pingcall tests/pingcall.cc)
target_link_libraries(pingcall PRIVATE ping)

# The real binary against servers on loopback, one test per file. The home
# page goes along for the User-Agent the tests expect.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB integration_tests CONFIGURE_DEPENDS tests/test_*.py)
foreach(t ${integration_tests})
  get_filename_component(name ${t} NAME_WE)
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} -m unittest -v ${name}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "KELVANE_BIN=$<TARGET_FILE:kelvane>;PINGCALL_BIN=$<TARGET_FILE:pingcall>;KELVANE_HOMEPAGE=${KELVANE_HOMEPAGE}")
endforeach()
