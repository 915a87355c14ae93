# PVWAV.COM in pcsim (owner: wav). Skipped while the pcsim library or the
# program is not there yet.
if(TARGET pcsim_lib AND TARGET PVWAV)
  add_executable(test_pvwav
    ${CMAKE_CURRENT_LIST_DIR}/test_pvwav_entry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pvwav_stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pvwav_keys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pvwav_styles.cpp)
  target_link_libraries(test_pvwav PRIVATE pcsim_lib GTest::gtest_main)
  target_include_directories(test_pvwav PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(test_pvwav PRIVATE
    PV_BUILD_DIR="${CMAKE_BINARY_DIR}" PV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(test_pvwav PVWAV)
  gtest_discover_tests(test_pvwav DISCOVERY_TIMEOUT 30)
endif()
