// Shared inside the runtime only.
#pragma once
#include <stdint.h>

// Set by the parts that take something from DOS that must go back before
// the program ends: open streams (C's exit closes them), the INT 23h vector
// and the BREAK setting.
extern void (*pv_stream_release)();
extern void (*pv_break_release)();
// Runs them all (exit, and a Ctrl-Break that ends the program).
void pv_release_all();

// INT 21h with AX, BX, CX, DX (DS = ES = ours); AX after the call in the low
// word, bit 16 set when DOS reported an error (carry). One shared call site
// keeps each service a few bytes.
enum : uint32_t { DOS_FAILED = 0x10000 };
__attribute__((regparm(3))) uint32_t pv_dos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
