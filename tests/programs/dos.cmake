# The DOS target: DOSTEST.COM exercises the startup, the call primitives,
# far memory, the thunks and the runtime; test_dos runs it in pcsim.
add_dos_com(DOSTEST ${CMAKE_SOURCE_DIR}/tests/fixtures/dostest/dostest.cpp)
