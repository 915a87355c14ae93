# The DOS target: DOSTEST.COM exercises the startup, the call primitives,
# far memory, the thunks and the runtime; test_dos runs it in pcsim.
add_dos_com(DOSTEST ${CMAKE_SOURCE_DIR}/tests/fixtures/dostest/dostest.cpp)

# The formatter behind vsnprintf, on the host.
add_executable(test_dos_format ${CMAKE_CURRENT_LIST_DIR}/test_dos_format.cpp ${CMAKE_SOURCE_DIR}/dos/format.cpp)
target_include_directories(test_dos_format PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(test_dos_format PRIVATE GTest::gtest_main)
gtest_discover_tests(test_dos_format DISCOVERY_TIMEOUT 30)

if(TARGET pcsim_lib)
  add_executable(test_dos ${CMAKE_CURRENT_LIST_DIR}/test_dos.cpp)
  target_link_libraries(test_dos PRIVATE pcsim_lib GTest::gtest_main)
  target_include_directories(test_dos PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(test_dos PRIVATE PV_BUILD_DIR="${CMAKE_BINARY_DIR}" PV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(test_dos DOSTEST)
  gtest_discover_tests(test_dos DISCOVERY_TIMEOUT 30)
endif()
