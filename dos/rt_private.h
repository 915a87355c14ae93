// Shared inside the runtime only.
#pragma once
#include <stdint.h>

// Set by the parts that take something from DOS that must go back before
// the program ends: open streams (C's exit closes them), the heap's arenas,
// the INT 23h vector.
extern void (*pv_stream_release)();
extern void (*pv_heap_release)();
extern void (*pv_break_release)();
// Runs them all (exit, and a Ctrl-Break that ends the program).
void pv_release_all();
