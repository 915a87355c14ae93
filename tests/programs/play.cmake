# pvplay: its sound engine on the host, and the front end playing the real
# players in pcsim (render, keys, a live run under a pseudo-terminal).
if(TARGET play_engine)
  add_executable(test_play_engine ${CMAKE_CURRENT_LIST_DIR}/test_play_engine.cpp)
  target_link_libraries(test_play_engine PRIVATE play_engine GTest::gtest_main)
  gtest_discover_tests(test_play_engine DISCOVERY_TIMEOUT 30)
endif()
