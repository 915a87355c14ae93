# pcsim's benchmark binary; bench/pcsim.bench runs it on the fixture programs.
add_executable(pcsim_bench ${CMAKE_SOURCE_DIR}/sim/bench/pcsim_bench.cpp)
target_link_libraries(pcsim_bench PRIVATE pcsim_lib)
if(TARGET pcsim_fixtures)
  add_dependencies(pcsim_bench pcsim_fixtures)
endif()
if(TARGET PVMIDI)
  add_dependencies(pcsim_bench PVMIDI)
endif()
