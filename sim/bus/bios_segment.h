// Segment F000h, where the CPU loop meets the devices: every vector starts
// out at a stub `int n; iret` there, and an `int n` from a stub is served by
// the device that serves vector n. Devices return through traps `int t; hlt`
// in the same segment (the far return of a driver callback, the IRET of an
// INT 23h or 24h that DOS issued, the wait of a busy DOS).
#pragma once
#include <cstdint>

namespace pcsim {

constexpr uint16_t kBiosSeg = 0xF000;
constexpr uint16_t kCallbackTrap = 0x0400;  // far return target of driver callbacks
constexpr uint16_t kBreakTrap = 0x0404;     // return target of INT 23h issued by DOS
constexpr uint16_t kBusyTrap = 0x0408;      // where DOS waits while a read takes its time
constexpr uint16_t kCriticalTrap = 0x040C;  // return target of INT 24h issued by DOS
constexpr uint16_t kDiskHeader = 0x0410;    // the disk's device header (zeros: a block device)
// A character to the screen (the BIOS teletype, and DOS console output,
// which goes through it) takes this many instructions' time: a real BIOS
// writes it into video memory, moves the cursor and scrolls.
constexpr uint64_t kCharCost = 100;

inline uint16_t stub_offset(int n) { return uint16_t(n * 4); }
inline uint32_t default_vector(int n) { return uint32_t(kBiosSeg) << 16 | stub_offset(n); }

}  // namespace pcsim
