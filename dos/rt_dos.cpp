#include "dos/rt_private.h"
#include "dos/regs.h"

uint32_t pv_dos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    regs r;
    initregs(&r);
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    intcall(0x21, &r, &r);
    return r.ax | ((r.eflags & FLAG_CF) ? DOS_FAILED : 0);
}
