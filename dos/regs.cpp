#include "dos/regs.h"
#include "dos/far.h"

void initregs(regs* r) {
    uint8_t* b = reinterpret_cast<uint8_t*>(r);
    for (uint16_t i = 0; i < sizeof *r; i++) b[i] = 0;
    uint16_t ds = my_ds();
    r->ds = r->es = r->fs = r->gs = ds;
}
