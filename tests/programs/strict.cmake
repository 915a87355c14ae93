# The stricter pcsim as the players meet it: fast-forward that changes
# nothing, Ctrl-Break checking and the rules only a strict PC shows.
if(TARGET pcsim_lib AND TARGET PVMIDI AND TARGET PVWAV)
  add_executable(test_strict ${CMAKE_CURRENT_LIST_DIR}/test_strict_idle.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_strict_exact.cpp)
  target_link_libraries(test_strict PRIVATE pcsim_lib GTest::gtest_main)
  target_include_directories(test_strict PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(test_strict PRIVATE
    PV_BUILD_DIR="${CMAKE_BINARY_DIR}" PV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(test_strict PVMIDI PVWAV)
  gtest_discover_tests(test_strict DISCOVERY_TIMEOUT 30)
endif()

# The WAV player's streaming and key tests once more under each driver
# style. Under slow-start, function 0 returns only after the first buffer
# has played: keys typed 5 ms apart meanwhile overflow the BIOS buffer, so
# the two tests that type dozens of them stay out there.
if(TARGET test_pvwav)
  foreach(style ahead:2 ahead:3 late ahead:3,late sync slow-start odd-reasons ahead:3,late,sync,slow-start,odd-reasons)
    set(filter "PvwavStream.*:PvwavKeys.*")
    if(style MATCHES "slow-start")
      set(filter "${filter}:-PvwavKeys.VolumeClampsAndAlwaysCalls:PvwavKeys.PanStopsAtItsEnds")
    endif()
    string(REPLACE "," "+" name "${style}")
    string(REPLACE ":" "" name "${name}")
    add_test(NAME pvwav_style_${name} COMMAND test_pvwav --gtest_filter=${filter})
    set_tests_properties(pvwav_style_${name} PROPERTIES ENVIRONMENT "PVWAV_DRIVER_STYLE=${style}")
  endforeach()
endif()

# And once with every interrupt and callback at the instruction it falls
# due, inside blocks of translated code.
if(TARGET test_pvwav)
  add_test(NAME pvwav_exact_interrupts COMMAND test_pvwav --gtest_filter=PvwavStream.*:PvwavKeys.*)
  set_tests_properties(pvwav_exact_interrupts PROPERTIES ENVIRONMENT "PVWAV_EXACT_INTERRUPTS=1")
endif()
