/*
 * Runs the registered release hooks, then ends the program through DOS.
 */
#include "dos/rt.h"
#include "dos/rt_private.h"

void (*pv_stream_release)() = nullptr;
void (*pv_break_release)() = nullptr;

void pv_release_all() {
    if (pv_stream_release) pv_stream_release();
    if (pv_break_release) pv_break_release();
    pv_stream_release = pv_break_release = nullptr;
}

void exit(int code) {
    pv_release_all();
    // Only the low byte survives: code 256 exits as 0.
    asm volatile("int $0x21" : : "a"(uint16_t(0x4C00 | uint8_t(code))));
    __builtin_unreachable();
}
