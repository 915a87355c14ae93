// Ctrl-Break: our INT 23h entry runs the program's handler; the system's
// INT 23h vector and extended checking go back at exit.
#include "dos/rt.h"
#include "dos/rt_private.h"
#include "dos/thunks.h"

namespace {
int (*break_handler)() = nullptr;
far_ptr old_break_vector = 0;
// Extended Ctrl-Break checking as the first set_break_check found it;
// 0xFF while it is untouched.
uint8_t old_break_check = 0xFF;

void restore_break() {
    if (old_break_check != 0xFF) pv_dos(0x3301, 0, 0, old_break_check);
    if (old_break_vector) setvect(0x23, old_break_vector);
}

// DOS ends the program when this returns 0: give back what exit would.
int on_break() {
    int go_on = break_handler ? break_handler() : 1;
    if (!go_on) pv_release_all();
    return go_on;
}
}  // namespace

// A break that ends the program gives back streams, heap and vectors
// through DOS calls from this stack.
PV_BREAK_THUNK(pv_break_entry, on_break, 256);

void ctrlbrk(int (*handler)()) {
    break_handler = handler;
    if (!old_break_vector) {
        // 35h: the vector in ES:BX.
        uint16_t seg, off;
        asm volatile(
            "pushw %%es\n\t"
            "int $0x21\n\t"
            "movw %%es, %w0\n\t"
            "popw %%es"
            : "=r"(seg), "=b"(off)
            : "a"(uint16_t(0x3523))
            : "cc", "memory");
        old_break_vector = make_far(seg, off);
        pv_break_release = restore_break;
    }
    setvect(0x23, thunk_far(pv_break_entry));
}

void set_break_check(int on) {
    if (old_break_check == 0xFF) {
        // 33h/00h: the state in DL; nothing else changes.
        uint16_t dx;
        asm volatile("int $0x21" : "=d"(dx) : "a"(uint16_t(0x3300)), "d"(uint16_t(0)) : "cc", "memory");
        old_break_check = uint8_t(dx) ? 1 : 0;
        pv_break_release = restore_break;
    }
    pv_dos(0x3301, 0, 0, on ? 1 : 0);
}
