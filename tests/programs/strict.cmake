# The stricter pcsim as the players meet it: fast-forward that changes
# nothing, Ctrl-Break checking and the rules only a strict PC shows.
if(TARGET pcsim_lib AND TARGET PVMIDI AND TARGET PVWAV)
  add_executable(test_strict ${CMAKE_CURRENT_LIST_DIR}/test_strict_idle.cpp)
  target_link_libraries(test_strict PRIVATE pcsim_lib GTest::gtest_main)
  target_include_directories(test_strict PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(test_strict PRIVATE
    PV_BUILD_DIR="${CMAKE_BINARY_DIR}" PV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(test_strict PVMIDI PVWAV)
  gtest_discover_tests(test_strict DISCOVERY_TIMEOUT 30)
endif()
