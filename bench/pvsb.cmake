# PVSB.COM's sizes and instruction counts, its resident part run on the
# emulator's CPU alone (owner: pvsb).
if(TARGET PVSB)
  find_library(PVSB_BENCH_UNICORN unicorn REQUIRED)
  add_executable(pvsb_bench ${CMAKE_CURRENT_LIST_DIR}/pvsb_bench.cpp)
  target_link_libraries(pvsb_bench PRIVATE ${PVSB_BENCH_UNICORN})
  add_dependencies(pvsb_bench PVSB)
endif()
