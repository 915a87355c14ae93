#include "sim/devices/bios/bios.h"

#include <cstring>
#include <utility>
#include <vector>

namespace pcsim {

uint8_t scan_code(int c) {
    static const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    static const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    static const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    switch (c) {
    case 27: return 0x01;
    case 13: return 0x1C;
    case 32: return 0x39;
    case 8: return 0x0E;
    case 9: return 0x0F;
    default: break;
    }
    for (int r = 0; r < 4; ++r) {
        const char* p = std::strchr(rows[r], c);
        if (c && p) return uint8_t(first[r] + (p - rows[r]));
        p = std::strchr(shifted[r], c);
        if (c && p) return uint8_t(first[r] + (p - shifted[r]));
    }
    return 0;
}

Bios::Bios(Bus& bus) : bus_(bus), mem_(bus.mem()) {
    install();
    bus.serve(0x08, [this] { timer_interrupt(); });
    bus.serve(0x1C, [] {});
    bus.watch_reads(kKbdHead, kKbdTail + 2, [this] { buffer_read(); });
    bus.attach(*this);
}

// The BIOS INT 8 handler: the time of day, then the end of interrupt.
void Bios::timer_interrupt() {
    tick();
    ++bus_.result().interrupts.chained;
    bus_.out(0x20, 0x20);
}

// The first page is read-protected so that reads of the keyboard
// buffer's head and tail come here: they are how a program polls.
// (A read hook would do it more simply but breaks `retf`.)
void Bios::buffer_read() {
    if (keys_waiting() == 0) bus_.cpu().poll();
    else bus_.cpu().activity();
}

void Bios::install() {
    // Stubs: `int n; iret; nop` for every vector, then the two traps.
    std::vector<uint8_t> seg(kDiskHeader, 0x90);
    for (int n = 0; n < 256; ++n) {
        seg[n * 4] = 0xCD;
        seg[n * 4 + 1] = uint8_t(n);
        seg[n * 4 + 2] = 0xCF;
    }
    // Each trap is INT n; HLT.
    for (auto [at, n] : {std::pair{kCallbackTrap, 0xFC}, std::pair{kBreakTrap, 0xFB}, std::pair{kBusyTrap, 0xFA},
                         std::pair{kCriticalTrap, 0xF9}}) {
        seg[at] = 0xCD;
        seg[at + 1] = uint8_t(n);
        seg[at + 2] = 0xF4;
    }
    seg.resize(kDiskHeader + 18, 0);
    mem_.write(lin(kBiosSeg, 0), seg.data(), seg.size());
    for (int n = 0; n < 256; ++n) mem_.wr32(uint32_t(n) * 4, default_vector(n));
    // Data area: keyboard buffer empty, its bounds, 80x25 colour text.
    mem_.wr16(kKbdHead, kKbdStart);
    mem_.wr16(kKbdTail, kKbdStart);
    mem_.wr16(kBda + 0x80, kKbdStart);
    mem_.wr16(kBda + 0x82, kKbdEnd);
    mem_.wr16(kBda + 0x10, 0x0021);  // equipment: 80x25 colour, one drive
    mem_.wr16(kBda + 0x13, 640);     // conventional memory in KB
    mem_.wr8(kBda + 0x49, 3);
    mem_.wr16(kBda + 0x4A, 80);
    mem_.wr32(kTicks, 0);
    mem_.wr8(kBda + 0x70, 0);
}

bool Bios::push_key(uint16_t word) {
    uint16_t head = mem_.rd16(kKbdHead), tail = mem_.rd16(kKbdTail);
    uint16_t nt = next(tail);
    if (nt == head) return false;  // full: the key is lost, as on a PC
    mem_.wr16(kBda + tail, word);
    mem_.wr16(kKbdTail, nt);
    return true;
}

void Bios::ctrl_break() {
    mem_.wr16(kKbdHead, kKbdStart);
    mem_.wr16(kKbdTail, kKbdStart);
    mem_.wr8(kBda + 0x71, uint8_t(mem_.rd8(kBda + 0x71) | 0x80));
    push_key(0x0000);
}

std::optional<uint16_t> Bios::peek_key() const {
    uint16_t head = mem_.rd16(kKbdHead), tail = mem_.rd16(kKbdTail);
    if (head == tail) return std::nullopt;
    return mem_.rd16(kBda + head);
}

std::optional<uint16_t> Bios::pop_key() {
    uint16_t head = mem_.rd16(kKbdHead), tail = mem_.rd16(kKbdTail);
    if (head == tail) return std::nullopt;
    uint16_t w = mem_.rd16(kBda + head);
    mem_.wr16(kKbdHead, next(head));
    return w;
}

int Bios::keys_waiting() const {
    int head = mem_.rd16(kKbdHead), tail = mem_.rd16(kKbdTail);
    int n = (tail - head) / 2;
    if (n < 0) n += (kKbdEnd - kKbdStart) / 2;
    return n;
}

bool Bios::remove_word(uint16_t word) {
    std::vector<uint16_t> keys;
    bool found = false;
    while (auto k = pop_key()) {
        if (!found && *k == word) {
            found = true;
            continue;
        }
        keys.push_back(*k);
    }
    for (auto k : keys) push_key(k);
    return found;
}

void Bios::tick() {
    uint32_t t = ticks() + 1;
    if (t >= 0x1800B0) {
        t = 0;
        mem_.wr8(kBda + 0x70, 1);
    }
    mem_.wr32(kTicks, t);
}

}  // namespace pcsim
