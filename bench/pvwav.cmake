# PVWAV.COM's instruction counts and size in pcsim (owner: wav).
if(TARGET pcsim_lib AND TARGET PVWAV)
  add_executable(pvwav_bench ${CMAKE_CURRENT_LIST_DIR}/pvwav_bench.cpp)
  target_link_libraries(pvwav_bench PRIVATE pcsim_lib)
  target_include_directories(pvwav_bench PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(pvwav_bench PVWAV)
endif()
