# pvplay: its sound engine on the host, and the front end playing the real
# players in pcsim (render, keys, a live run under a pseudo-terminal).
if(TARGET play_engine)
  add_executable(test_play_engine ${CMAKE_CURRENT_LIST_DIR}/test_play_engine.cpp)
  target_link_libraries(test_play_engine PRIVATE play_engine GTest::gtest_main)
  gtest_discover_tests(test_play_engine DISCOVERY_TIMEOUT 30)
endif()

if(TARGET pvplay AND TARGET PVWAV AND TARGET PVMIDI)
  add_executable(test_play_render ${CMAKE_CURRENT_LIST_DIR}/test_play_render.cpp)
  target_link_libraries(test_play_render PRIVATE play_engine GTest::gtest_main)
  target_compile_definitions(test_play_render PRIVATE PV_BUILD_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(test_play_render pvplay PVWAV PVMIDI)
  gtest_discover_tests(test_play_render DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

  # The command line (test_play_cli), and what pvplay reads and writes
  # (test_play_files).
  foreach(suite test_play_cli test_play_files)
    add_executable(${suite} ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp)
    target_link_libraries(${suite} PRIVATE GTest::gtest_main)
    target_compile_definitions(${suite} PRIVATE
      PV_BUILD_DIR="${CMAKE_BINARY_DIR}" PV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PV_VERSION="${PROJECT_VERSION}")
    add_dependencies(${suite} pvplay PVWAV PVMIDI)
    gtest_discover_tests(${suite} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
  endforeach()

  find_program(PV_PYTHON3 python3 REQUIRED)
  add_test(NAME play_live
    COMMAND ${PV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/test_play_live.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  # Live playback runs in real time: started among the first.
  set_tests_properties(play_live PROPERTIES TIMEOUT 120 COST 10)
endif()
