// The BIOS as the programs see it: the data area (keyboard buffer, time of
// day), teletype output, and the layout of its segment at F000h, where every
// vector starts out pointing at a stub `int n; iret` that pcsim services.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "sim/devices/memory/memory.h"

namespace pcsim {

constexpr uint16_t kBiosSeg = 0xF000;
constexpr uint16_t kCallbackTrap = 0x0400;  // far return target of driver callbacks
constexpr uint16_t kBreakTrap = 0x0404;     // return target of INT 23h issued by DOS
constexpr uint16_t kBusyTrap = 0x0408;      // where DOS waits while a read takes its time
constexpr uint16_t kCriticalTrap = 0x040C;  // return target of INT 24h issued by DOS
constexpr uint16_t kDiskHeader = 0x0410;    // the disk's device header (zeros: a block device)
inline uint16_t stub_offset(int n) { return uint16_t(n * 4); }
inline uint32_t default_vector(int n) { return uint32_t(kBiosSeg) << 16 | stub_offset(n); }

constexpr uint32_t kBda = 0x400;
constexpr uint32_t kKbdHead = kBda + 0x1A, kKbdTail = kBda + 0x1C;
constexpr uint16_t kKbdStart = 0x1E, kKbdEnd = 0x3E;
constexpr uint32_t kTicks = kBda + 0x6C;

// Scan code of a key as the keyboard sends it (US layout).
uint8_t scan_code(int ascii);

class Bios {
public:
    explicit Bios(Memory& mem) : mem_(mem) {}
    void install();  // vectors, stubs, data area

    // Keyboard buffer: words of ASCII (low) and scan code (high).
    bool push_key(uint16_t word);
    // Ctrl-Break as the keyboard handler takes it: the buffer is emptied,
    // the break bit (0040:0071 bit 7) set, and the 0000h word stored.
    void ctrl_break();
    std::optional<uint16_t> pop_key();
    int keys_waiting() const;
    bool remove_word(uint16_t word);  // the oldest such word; false if none

    void tick();  // the time-of-day count, as the BIOS INT 8 handler does it
    uint32_t ticks() const { return mem_.rd32(kTicks); }

private:
    uint16_t next(uint16_t p) const { return p + 2 >= kKbdEnd ? kKbdStart : uint16_t(p + 2); }
    Memory& mem_;
};

}  // namespace pcsim
