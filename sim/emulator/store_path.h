// Guest stores and translations on the emulator build pcsim was measured
// on: see store_path.cpp for why pcsim replaces or wraps six of its
// functions.
#pragma once
#include <unicorn/unicorn.h>
#include <cstdint>

namespace pcsim::store_path {

// True when the replacement is in force for this process: the library is
// the exact build it was written for and nothing switched it off.
bool fast();
// Switch the replacement off (the library's own code runs) or back on
// (only where the build matches). For benchmarks that compare the two.
void set_fast(bool on);

// The emulator's memory [0, size) is mapped and its protections are set:
// answer which region holds an address from a table of its pages. Call
// forget_regions() before a protection changes (and before the emulator
// closes), map_regions() again after. size must be whole pages, at most
// 1 MB + 64 KB. Elsewhere the library answers.
void map_regions(uc_engine* uc, uint64_t size);
void forget_regions(uc_engine* uc);

// The CPU is about to store size bytes at addr; same: they are the bytes
// already there. Such a store then leaves translated code alone.
void store_coming(uint32_t addr, int size, bool same);

// On the build the replacement is for: from now on (until switched off)
// the emulator translates one instruction at a time, so that a store into
// code retranslates only the instruction stored into. Returns whether it
// does. Translations made before stay: flush the cache between runs.
bool one_instruction_blocks(bool on);
// With one_instruction_blocks: true once after the emulator translated an
// instruction to run it again alone, its first run stopped by its own
// store into its bytes (that first run counted but did not complete).
bool rerun_alone();

// On the build the replacement is for: call fn(ctx), once, on this thread
// when the emulator's translation buffer is three quarters full; the
// caller then flushes the cache between runs and sets the alarm again.
// fn = nullptr cancels. Elsewhere it never calls.
void alarm_when_code_fills(void (*fn)(void*), void* ctx);

}  // namespace pcsim::store_path
