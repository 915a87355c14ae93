# pcsim's own program tests: small fixture programs in GNU assembler
# (tests/fixtures/sim/*.s), each assembled into a .COM and run in the library.
set(PCSIM_FIXTURE_SRC ${CMAKE_SOURCE_DIR}/tests/fixtures/sim)
set(PCSIM_FIXTURE_OUT ${CMAKE_BINARY_DIR}/fixtures/sim)
file(GLOB pcsim_fixture_sources CONFIGURE_DEPENDS ${PCSIM_FIXTURE_SRC}/*.s)
file(GLOB pcsim_fixture_includes CONFIGURE_DEPENDS ${PCSIM_FIXTURE_SRC}/*.inc)
set(pcsim_fixture_coms)
foreach(src ${pcsim_fixture_sources})
  get_filename_component(name ${src} NAME_WE)
  string(TOUPPER ${name} upper)
  set(obj ${PCSIM_FIXTURE_OUT}/${name}.o)
  set(com ${PCSIM_FIXTURE_OUT}/${upper}.COM)
  add_custom_command(OUTPUT ${com}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PCSIM_FIXTURE_OUT}
    COMMAND as --32 -I ${PCSIM_FIXTURE_SRC} -o ${obj} ${src}
    COMMAND ld -m elf_i386 -Ttext 0x100 --oformat binary -o ${com} ${obj}
    DEPENDS ${src} ${pcsim_fixture_includes}
    VERBATIM)
  list(APPEND pcsim_fixture_coms ${com})
endforeach()
add_custom_target(pcsim_fixtures ALL DEPENDS ${pcsim_fixture_coms})

file(GLOB pcsim_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_pcsim*.cpp)
add_executable(test_pcsim ${pcsim_test_sources})
target_link_libraries(test_pcsim PRIVATE pcsim_lib GTest::gtest GTest::gtest_main util)
target_compile_definitions(test_pcsim PRIVATE
  PV_FIXTURE_DIR="${PCSIM_FIXTURE_OUT}" PV_BUILD_DIR="${CMAKE_BINARY_DIR}" PV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  PCSIM_EXE="$<TARGET_FILE:pcsim>")
add_dependencies(test_pcsim pcsim_fixtures pcsim)
gtest_discover_tests(test_pcsim DISCOVERY_TIMEOUT 30)
