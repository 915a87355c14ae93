# Host speed of the MIDI reader and sequencer (owner: midiread).
if(TARGET midi_host)
  add_executable(midi_host_bench ${CMAKE_CURRENT_LIST_DIR}/midi_host_bench.cpp)
  target_link_libraries(midi_host_bench PRIVATE midi_host)
  target_compile_options(midi_host_bench PRIVATE -O2)
endif()
