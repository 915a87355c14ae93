/*
 * Wraps INT 21h; pv_dos folds AX and carry into one value.
 */
#include "dos/rt.h"
#include "dos/rt_private.h"

uint32_t pv_dos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    uint32_t r = ax;
    // movzwl leaves carry intact for jnc: AX = 5 with carry set yields 0x10005.
    asm volatile(
        "int $0x21\n\t"
        "movzwl %%ax, %%eax\n\t"
        "jnc 1f\n\t"
        "orl $0x10000, %%eax\n"
        "1:"
        : "+a"(r), "+b"(bx), "+c"(cx), "+d"(dx)
        :
        : "cc", "memory", "esi", "edi");
    return r;
}

void setvect(uint8_t n, far_ptr handler) {
    // 25h reads the handler from DS:DX, so DS is swapped around it.
    asm volatile(
        "pushw %%ds\n\t"
        "movw %w1, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(uint16_t(0x2500 | n)), "c"(far_seg(handler)), "d"(far_off(handler))
        : "cc", "memory");
}
