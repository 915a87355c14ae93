// Far memory (DOS build only): a far pointer is 32 bits, offset in the low
// word and segment in the high word, as it is stored in memory.
#pragma once
#include <stdint.h>

using far_ptr = uint32_t;

constexpr far_ptr make_far(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 16) | off; }
constexpr uint16_t far_seg(far_ptr p) { return uint16_t(p >> 16); }
constexpr uint16_t far_off(far_ptr p) { return uint16_t(p); }
constexpr uint32_t far_linear(far_ptr p) { return (uint32_t(far_seg(p)) << 4) + far_off(p); }

// The program's own segment (CS = DS = ES = SS in a .COM).
inline uint16_t my_ds() {
    uint16_t ds;
    asm("movw %%ds, %0" : "=r"(ds));
    return ds;
}
// Far address of an object in the program's segment.
inline far_ptr to_far(const volatile void* p) { return make_far(my_ds(), uint16_t(uintptr_t(p))); }

// Typed access through FS; T is 1, 2 or 4 bytes. FS belongs to these
// accessors and to the block filler of portable_dos.h, which keeps its
// block's segment there from one store to the next; the interrupt entries
// save and restore it.
template <class T>
inline T peek(far_ptr p) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "peek of 1, 2 or 4 bytes");
    T v;
    if constexpr (sizeof(T) == 1)
        asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %b0"
                     : "=q"(v)
                     : "r"(far_seg(p)), "r"(uint32_t(far_off(p)))
                     : "memory");
    else if constexpr (sizeof(T) == 2)
        asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %w0"
                     : "=r"(v)
                     : "r"(far_seg(p)), "r"(uint32_t(far_off(p)))
                     : "memory");
    else
        asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%k2), %k0"
                     : "=r"(v)
                     : "r"(far_seg(p)), "r"(uint32_t(far_off(p)))
                     : "memory");
    return v;
}
template <class T>
inline void poke(far_ptr p, T v) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "poke of 1, 2 or 4 bytes");
    if constexpr (sizeof(T) == 1)
        asm volatile("movw %w0, %%fs\n\tmovb %b1, %%fs:(%k2)"
                     :
                     : "r"(far_seg(p)), "q"(v), "r"(uint32_t(far_off(p)))
                     : "memory");
    else if constexpr (sizeof(T) == 2)
        asm volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:(%k2)"
                     :
                     : "r"(far_seg(p)), "r"(v), "r"(uint32_t(far_off(p)))
                     : "memory");
    else
        asm volatile("movw %w0, %%fs\n\tmovl %k1, %%fs:(%k2)"
                     :
                     : "r"(far_seg(p)), "r"(v), "r"(uint32_t(far_off(p)))
                     : "memory");
}

// Huge-pointer arithmetic: the segment absorbs all but the low four bits of
// the offset, so a block may span more than 64 KB.
constexpr far_ptr huge_norm(far_ptr p) {
    return make_far(uint16_t(far_seg(p) + (far_off(p) >> 4)), uint16_t(far_off(p) & 15));
}
constexpr far_ptr huge_add(far_ptr p, uint32_t n) {
    uint32_t lin = far_linear(p) + n;
    return make_far(uint16_t(lin >> 4), uint16_t(lin & 15));
}
// One byte on from a normalised pointer, normalised again.
constexpr far_ptr huge_inc(far_ptr p) { return far_off(p) == 15 ? make_far(uint16_t(far_seg(p) + 1), 0) : p + 1; }
