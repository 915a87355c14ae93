# PVMIDI.COM in pcsim (owner: midiplay). Needs the pcsim library and the
# program; skipped while either is not there yet.
if(TARGET pcsim_lib AND TARGET PVMIDI)
  add_executable(test_pvmidi ${CMAKE_CURRENT_LIST_DIR}/test_pvmidi.cpp)
  target_link_libraries(test_pvmidi PRIVATE pcsim_lib GTest::gtest_main)
  target_include_directories(test_pvmidi PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(test_pvmidi PRIVATE
    PV_BUILD_DIR="${CMAKE_BINARY_DIR}" PV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(test_pvmidi PVMIDI)
  gtest_discover_tests(test_pvmidi DISCOVERY_TIMEOUT 30)
endif()
