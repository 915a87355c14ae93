// The card checks only the installer and PVSB /U make (not resident).
#include "dos/port.h"
#include "sb/pvsb.h"

bool dsp_read(uint8_t* val) {
    for (uint16_t i = 0; i < kPortWait; ++i)
        if (inb(sb.base + 0xE) & 0x80) {
            *val = inb(sb.base + 0xA);
            return true;
        }
    return false;
}

bool dsp_reset() {
    outb(sb.base + 6, 1);
    for (uint8_t i = 0; i < 32; ++i) inb(sb.base + 6);  // at least 3 us
    outb(sb.base + 6, 0);
    uint8_t b;
    for (uint8_t tries = 0; tries < 16; ++tries)
        if (dsp_read(&b) && b == 0xAA) return true;
    return false;
}

bool mpu_read(uint8_t* val) {
    for (uint16_t i = 0; i < kPortWait; ++i)
        if (!(inb(sb.mpu + 1) & 0x80)) {
            *val = inb(sb.mpu);
            return true;
        }
    return false;
}
