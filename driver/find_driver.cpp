// Driver discovery: the first of vectors 0x78..0x7F whose segment carries
// the signature at offset 0x0103. getvect and my_strncmp live here because
// discovery is their first user; the WAV player's other primitives are in
// wav/. A player with its own discovery loop links pvdriver.cpp alone.
#include "driver/pvdriver.h"

far_ptr getvect(uint16_t int_number) {
    uint16_t es, bx;
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %w0\n\t"
        "popw %%es"
        : "=r"(es), "=b"(bx)
        : "a"(uint16_t(0x3500 | (int_number & 0xFF)))
        : "cc", "memory");
    return make_far(es, bx);
}

int16_t my_strncmp(far_ptr str1, far_ptr str2, uint16_t len) {
    if (len == 0) return 0;
    // str2 bounds the compare: up to and including its NUL, at most len.
    uint16_t n = 0;
    while (n < len && peek<uint8_t>(str2 + n) != 0) n++;
    if (n < len) n++;
    int16_t d = 0;
    for (uint16_t i = 0; i < n; i++) {
        d = int16_t(peek<uint8_t>(str1 + i)) - int16_t(peek<uint8_t>(str2 + i));
        if (d != 0) break;
    }
    return d;
}

void find_driver() {
    static const char signature[] = "PALVOREN";
    pv_hook = 0;
    for (uint16_t v = 0x78; v <= 0x7F; v++) {
        far_ptr entry = getvect(v);
        if (my_strncmp(make_far(far_seg(entry), 0x0103), to_far(signature), 8) == 0) {
            pv_hook = entry;
            return;
        }
    }
}
