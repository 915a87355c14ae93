// Port I/O (DOS build only).
#pragma once
#include <stdint.h>

// A constant port below 256 may be an immediate; any other uses DX.
inline void outb(uint16_t port, uint8_t v) { asm volatile("outb %b0, %w1" : : "a"(v), "Nd"(port)); }
inline uint8_t inb(uint16_t port) {
    uint8_t v;
    asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
    return v;
}
