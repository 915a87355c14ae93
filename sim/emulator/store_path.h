// Guest stores and translations on the emulator build pcsim was measured
// on: see store_path.cpp for why pcsim replaces or wraps some of its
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

// On the build the replacement is for (and while it is in force): stores
// into RAM the program may write, on a page no code has run from, go
// straight to memory from the second on, as they would with the dirty
// tracking this release lacks. Returns whether it does; the machine then
// needs no write hook for exact store addresses (storing_instruction) nor
// for watching stores (watch_stores). Call again with nullptr as the
// engine closes.
bool track_stores(uc_engine* uc, uint8_t* ram = nullptr);
// A page read-only in the emulator is checked there only when its TLB
// entry is made: a store through an entry a load made goes straight on
// (to the emulator's clean-page path). Every such store into a page named
// by check_page is put to fn first: fn returns false to refuse it, and the
// bytes are put back once it is made, before the program runs on. While fn
// runs, storing_instruction(addr) works as in the write-protection hook. A
// store the emulator splits into bytes (one not aligned) comes whole
// first, then byte by byte, as it comes to that hook. ram: the emulator's
// memory, as mapped.
// paras: per paragraph, nonzero where the program may write. check_page
// with on = 2: the page is writable in the emulator and owned in part, and
// paras decide there without fn unless they refuse.
void check_stores(bool (*fn)(void* ctx, uint32_t addr, int size), void* ctx, const uint8_t* paras);
void check_page(uint32_t page, uint8_t on);
// The write-protection hook has decided about the store at addr (and
// written it when allowed): should the helper make it through the
// clean-page path after all, it is not put to the checker again.
void hook_decided(uint64_t addr, int size, bool allowed);
// Code ran from this page (its number): stores to it go through the
// emulator's checks from now on, so that they retire what it translated.
void code_on_page(uint32_t page);
// From now on (fn = nullptr: no longer) fn hears of every store the CPU is
// about to make into the program's writable RAM, with its address and
// size, before the bytes change. Stores into read-only pages go to the
// write-protection hook as ever, and are not passed on.
void watch_stores(void (*fn)(void* ctx, uint32_t addr, int size), void* ctx);
// A load or store of the page holding addr came to a protection hook, as
// every one of them must (a page that is not even readable): the entry the
// emulator made for it in its TLB would let the next ones go straight to
// memory, with no check (the protections are looked at only on the way
// round the TLB). Drops that entry, now and after each translation.
void keep_with_hooks(uint64_t addr);
// Inside the write-protection hook, for a store at addr made by translated
// code: the CPU's EIP becomes the offset of the storing instruction
// (translated code brings EIP up to date only at the end of a block), and
// the answer is true. False when no such store is being made.
bool storing_instruction(uint64_t addr);

}  // namespace pcsim::store_path
