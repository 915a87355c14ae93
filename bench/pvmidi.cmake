# PVMIDI.COM in pcsim (owner: midiplay): interrupt and loading instruction
# counts, event latency, memory and size.
if(TARGET pcsim_lib AND TARGET PVMIDI)
  add_executable(pvmidi_bench ${CMAKE_SOURCE_DIR}/tests/programs/test_pvmidi_bench.cpp)
  target_link_libraries(pvmidi_bench PRIVATE pcsim_lib)
  target_include_directories(pvmidi_bench PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(pvmidi_bench PVMIDI)
endif()
