// Every guest store on Unicorn 2.0.1 goes through the emulator's
// notdirty_write, which calls page_collection_lock() before it looks for
// translated code in the stored-to page and page_collection_unlock() after.
// In that release the pair builds and destroys a GTree of page entries on
// each store (page locks are no-ops there, so the tree protects nothing).
// That was most of pcsim's time on real program code.
//
// This file defines the two functions itself; the executable's definitions
// win over the shared library's (its calls go through the PLT). The
// invalidation that follows is the library's own: it takes the collection
// only to hand it back to page_collection_unlock() when a store hits the
// block that is running, and never looks inside, so a store into
// translated code still retires it. Later releases dropped the allocation.
//
// A program that stores into code it runs has that code translated again,
// and the emulator never reuses its translation buffer (1 GB) until it is
// full. The flush it then does from inside a translation leaves stale
// pointers behind on this release (crashes in page_collection_lock or, with
// the replacement, in tb_set_jmp_target). So pcsim watches the buffer each
// time the emulator takes room for a translation (tcg_tb_alloc is called
// through the PLT too) and, once three quarters are used, flushes the cache
// itself between runs. Only such a program gets there: the players' own
// code fills less than a megabyte. A flush is not cheap (this release
// clears the whole buffer), so it is kept for that case.
//
// Each store on that path also asks memory_mapping() which region holds
// the address: a search through the regions, one for each run of pages
// with one protection. pcsim keeps a table of them by page instead, built
// again each time it changes a protection (a change replaces the regions),
// and answers from it; addresses outside the table go to the library.
//
// A store into the block that is running makes the emulator stop it and
// translate again from there. A loop that keeps storing into itself the
// bytes already there (add [bx+si],al with AL = 0) then translates at every
// pass, thousands of times slower than it runs. Once pcsim sees that, it
// looks at each store before it is made (a write hook on all memory) and
// tells this file whether the bytes change; tb_invalidate_phys_page_fast,
// which the store calls next through the PLT, then leaves the
// translations of bytes that stay the same alone.
//
// Bytes that do change are worse: each store into the running block stops
// it, and the rest of the block is translated again from the instruction
// after the store, so a block of n instructions that each store into it
// costs n translations of up to n instructions a pass. From the same point
// on, gen_intermediate_code (called through the PLT by the translator) is
// told to stop after one instruction: a store then retranslates only the
// instruction it hits. The emulator itself asks for one instruction only
// to run again alone an instruction whose store stopped it; that is passed
// on, so the count can take back the run that did not complete.
//
// The replacement is in force only on the build it was checked against
// (the headers say 2.0.1 and the loaded library says 2.0.1 final); on any
// other build the six functions pass straight through to the library's.
#include "sim/emulator/store_path.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>
#include <cstddef>
#include <cstdint>

namespace {

using LockFn = void* (*)(void* uc, uint64_t start, uint64_t end);
using UnlockFn = void (*)(void* set);
using TbAllocFn = void* (*)(void* tcg);
using MappingFn = void* (*)(void* uc, uint64_t address);
using InvalidateFn = void (*)(void* uc, void* pages, uint64_t start, int len, uintptr_t retaddr);
using SizeFn = size_t (*)(void* tcg);
using GenFn = void (*)(void* cpu, void* tb, int max_insns);

// What the replacement lock hands out: never dereferenced by the library.
char no_collection;

#if UC_API_MAJOR == 2 && UC_API_MINOR == 0 && UC_API_PATCH == 1
constexpr bool kBuiltFor = true;
#else
constexpr bool kBuiltFor = false;
#endif

const LockFn real_lock = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "page_collection_lock_x86_64"));
const UnlockFn real_unlock = reinterpret_cast<UnlockFn>(dlsym(RTLD_NEXT, "page_collection_unlock_x86_64"));
const TbAllocFn real_tb_alloc = reinterpret_cast<TbAllocFn>(dlsym(RTLD_NEXT, "tcg_tb_alloc_x86_64"));
const SizeFn code_size = reinterpret_cast<SizeFn>(dlsym(RTLD_NEXT, "tcg_code_size_x86_64"));
const SizeFn code_capacity = reinterpret_cast<SizeFn>(dlsym(RTLD_NEXT, "tcg_code_capacity_x86_64"));
const MappingFn real_mapping = reinterpret_cast<MappingFn>(dlsym(RTLD_NEXT, "memory_mapping"));
const InvalidateFn real_invalidate =
    reinterpret_cast<InvalidateFn>(dlsym(RTLD_NEXT, "tb_invalidate_phys_page_fast_x86_64"));
const GenFn real_gen = reinterpret_cast<GenFn>(dlsym(RTLD_NEXT, "gen_intermediate_code_x86_64"));
const bool usable = kBuiltFor && uc_version(nullptr, nullptr) == 0x020001FFu && real_lock && real_unlock &&
                    real_tb_alloc && code_size && code_capacity && real_mapping && real_invalidate && real_gen;
bool active = usable;

struct FullAlarm {
    void (*fn)(void*) = nullptr;
    void* ctx = nullptr;
};
thread_local FullAlarm full_alarm;

constexpr unsigned kPageBits = 12;
constexpr uint64_t kMaxTable = 0x110000;  // the PC's megabyte and the 64 KB above it
struct RegionTable {
    const void* uc = nullptr;
    uint64_t size = 0;  // 0: no table
    void* region[kMaxTable >> kPageBits] = {};
};
thread_local RegionTable regions;

// The store the emulator is making, as the write hook saw it: where in its
// page, how many bytes, and whether they stay as they are.
struct LastStore {
    uint32_t offset = 0;
    int size = 0;  // 0: none known
    bool same = false;
};
thread_local LastStore last_store;

// One instruction a translation; rerun: the emulator has since translated
// an instruction to run alone again.
struct OneByOne {
    bool on = false;
    bool rerun = false;
};
thread_local OneByOne one_by_one;

}  // namespace

namespace pcsim::store_path {

bool fast() { return active; }
void set_fast(bool on) { active = on && usable; }

void map_regions(uc_engine* uc, uint64_t size) {
    regions.uc = nullptr;
    regions.size = 0;
    if (!usable || !uc || size > kMaxTable || size % (uint64_t(1) << kPageBits)) return;
    for (uint64_t a = 0; a < size; a += uint64_t(1) << kPageBits) regions.region[a >> kPageBits] = real_mapping(uc, a);
    regions.uc = uc;
    regions.size = size;
}

void forget_regions(uc_engine* uc) {
    if (regions.uc == uc) map_regions(nullptr, 0);
}

void store_coming(uint32_t addr, int size, bool same) {
    last_store = usable ? LastStore{addr & 0xFFF, size, same} : LastStore{};
}

bool one_instruction_blocks(bool on) {
    one_by_one = {};
    one_by_one.on = on && usable;
    return one_by_one.on;
}

bool rerun_alone() {
    bool r = one_by_one.rerun;
    one_by_one.rerun = false;
    return r;
}

void alarm_when_code_fills(void (*fn)(void*), void* ctx) {
    full_alarm = usable && fn ? FullAlarm{fn, ctx} : FullAlarm{};
}

}  // namespace pcsim::store_path

extern "C" {

__attribute__((visibility("default"))) void* page_collection_lock_x86_64(void* uc, uint64_t start, uint64_t end) {
    if (active) return &no_collection;
    return real_lock(uc, start, end);
}

__attribute__((visibility("default"))) void page_collection_unlock_x86_64(void* set) {
    if (set == &no_collection) return;
    real_unlock(set);
}

__attribute__((visibility("default"))) void* memory_mapping(void* uc, uint64_t address) {
    if (uc == regions.uc && address < regions.size && active) return regions.region[address >> kPageBits];
    return real_mapping(uc, address);
}

// Called for the store the write hook has just seen (the emulator's page
// and ours are both 4 KB, so the offset in the page matches).
__attribute__((visibility("default"))) void tb_invalidate_phys_page_fast_x86_64(void* uc, void* pages, uint64_t start,
                                                                                int len, uintptr_t retaddr) {
    LastStore s = last_store;
    last_store = {};
    if (active && s.size && s.same && s.size == len && s.offset == (start & 0xFFF)) return;
    real_invalidate(uc, pages, start, len, retaddr);
}

// The emulator asks for one instruction only to run again alone the one
// whose store stopped its block.
__attribute__((visibility("default"))) void gen_intermediate_code_x86_64(void* cpu, void* tb, int max_insns) {
    if (one_by_one.on) {
        if (max_insns == 1) one_by_one.rerun = true;
        max_insns = 1;
    }
    real_gen(cpu, tb, max_insns);
}

__attribute__((visibility("default"))) void* tcg_tb_alloc_x86_64(void* tcg) {
    if (full_alarm.fn && code_size(tcg) > code_capacity(tcg) / 4 * 3) {
        FullAlarm a = full_alarm;
        full_alarm = {};  // once: the owner sets it again after its flush
        a.fn(a.ctx);
    }
    return real_tb_alloc(tcg);
}

}  // extern "C"
