// Ctrl-Break: our INT 23h entry runs the program's handler.
#include "dos/rt.h"
#include "dos/regs.h"
#include "dos/thunks.h"
#include "dos/rt_private.h"

namespace {
int (*break_handler)() = nullptr;
far_ptr old_break_vector = 0;

void set_vector23(far_ptr v) {
    regs r;
    initregs(&r);
    r.ax = 0x2523;
    r.ds = far_seg(v);
    r.dx = far_off(v);
    intcall(0x21, &r, &r);
}

void restore_break_vector() { set_vector23(old_break_vector); }

// DOS ends the program when this returns 0: give back what exit would.
int on_break() {
    int go_on = break_handler ? break_handler() : 1;
    if (!go_on) pv_release_all();
    return go_on;
}
}  // namespace

PV_BREAK_THUNK(pv_break_entry, on_break);

void ctrlbrk(int (*handler)()) {
    break_handler = handler;
    if (!pv_break_release) {
        regs r;
        initregs(&r);
        r.ax = 0x3523;
        intcall(0x21, &r, &r);
        old_break_vector = make_far(r.es, r.bx);
        pv_break_release = restore_break_vector;
    }
    set_vector23(thunk_far(pv_break_entry));
}

void set_break_check(int on) { pv_dos(0x3301, 0, 0, on ? 1 : 0); }
