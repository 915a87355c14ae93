// The BIOS as the programs see it: the data area (keyboard buffer, time of
// day), its segment at F000h (a stub `int n; iret` for every vector, and the
// traps), and its timer interrupt handler, which counts the time of day and
// ends the interrupt. A read of the keyboard buffer's head or tail is how a
// program polls for a key: the idle watch hears of it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "sim/bus/bios_segment.h"
#include "sim/bus/bus.h"
#include "sim/devices/memory/memory.h"

namespace pcsim {

constexpr uint32_t kBda = 0x400;
constexpr uint32_t kKbdHead = kBda + 0x1A, kKbdTail = kBda + 0x1C;
constexpr uint16_t kKbdStart = 0x1E, kKbdEnd = 0x3E;
constexpr uint32_t kTicks = kBda + 0x6C;

// Scan code of a key as the keyboard sends it (US layout).
uint8_t scan_code(int ascii);

class Bios : public Device {
public:
    explicit Bios(Bus& bus);
    void at_exit(Result& r) override { r.at_exit.bios_ticks = ticks(); }

    // Keyboard buffer: words of ASCII (low) and scan code (high).
    bool push_key(uint16_t word);
    // Ctrl-Break as the keyboard handler takes it: the buffer is emptied,
    // the break bit (0040:0071 bit 7) set, and the 0000h word stored.
    void ctrl_break();
    std::optional<uint16_t> pop_key();
    std::optional<uint16_t> peek_key() const;  // the next key, left in the buffer
    int keys_waiting() const;
    bool remove_word(uint16_t word);  // the oldest such word; false if none

    void tick();  // the time-of-day count, as the BIOS INT 8 handler does it
    uint32_t ticks() const { return mem_.rd32(kTicks); }

private:
    void install();  // vectors, stubs, data area
    void timer_interrupt();
    void buffer_read();
    uint16_t next(uint16_t p) const { return p + 2 >= kKbdEnd ? kKbdStart : uint16_t(p + 2); }
    Bus& bus_;
    Memory& mem_;
};

}  // namespace pcsim
