// What the startup code leaves for the program.
#pragma once
#include <stdint.h>

// The PSP's segment (in a .COM also CS, DS, ES and SS).
extern "C" uint16_t _psp;
