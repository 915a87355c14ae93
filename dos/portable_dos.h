// Inline DOS definitions of portable.h, where speed matters.
#pragma once
#include "dos/far.h"

inline uint8_t huge_get(huge_bytes b) { return peek<uint8_t>(b.p); }
inline void huge_put(huge_bytes b, uint8_t v) { poke<uint8_t>(b.p, v); }
inline huge_bytes huge_next(huge_bytes b) { return {huge_inc(b.p)}; }
inline huge_bytes huge_offset(huge_bytes b, uint32_t n) { return {huge_add(b.p, n)}; }
// The offset of a normalised pointer is below 16: n more stays in its
// segment, and a step past 15 moves the segment on by one paragraph.
inline uint32_t huge_get32(huge_bytes b) { return peek<uint32_t>(b.p); }
inline uint8_t huge_get_at(huge_bytes b, uint16_t n) { return peek<uint8_t>(b.p + n); }
inline huge_bytes huge_step(huge_bytes b, uint16_t n) {
    uint32_t p = b.p + n;
    if (far_off(p) >= 16) p += 0x10000 - 16;
    return {p};
}

// The offset counts on from the block's normalised start in FS; when it
// wraps, once per 64 KB, FS moves on by 64 KB.
struct huge_fill {
    uint16_t off;
};
inline huge_fill huge_fill_begin(huge_bytes b) {
    asm volatile("movw %w0, %%fs" : : "r"(far_seg(b.p)) : "memory");
    return huge_fill{far_off(b.p)};
}
inline void huge_fill_put(huge_fill& f, uint8_t v) {
    uint16_t seg;
    asm volatile(
        "movb %b[v], %%fs:(%%di)\n\t"
        "incw %%di\n\t"
        "jnz 1f\n\t"
        "movw %%fs, %[seg]\n\t"
        "addw $0x1000, %[seg]\n\t"
        "movw %[seg], %%fs\n"
        "1:"
        : "+D"(f.off), [seg] "=&r"(seg)
        : [v] "q"(v)
        : "cc", "memory");
}
