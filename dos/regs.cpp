/*
 * Prepares register images so near offsets resolve in the program's segment.
 */
#include "dos/regs.h"
#include "dos/far.h"

void initregs(regs* r) {
    *r = regs{};
    uint16_t ds = my_ds();
    r->ds = r->es = r->fs = r->gs = ds;
}
