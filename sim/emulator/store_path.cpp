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
// That release also takes every page of RAM for clean (its dirty tracking
// is stubbed out), so every store leaves translated code for the helpers,
// notdirty_write and the invalidation above, three function calls and
// hundreds of instructions each. This file does what the tracking would:
// the first store into a page no code has run from marks the page dirty
// in the emulator's TLB (tlb_set_dirty), and its later stores go straight
// to memory; once code runs from a page, its entry is dropped and its
// stores come back through the checks. Stores into pages that are not
// writable come to the write-protection hook as ever. Without a write hook
// the translator no longer brings EIP up to date before each store, so the
// store helpers (called through a table the dynamic linker fills) are
// wrapped here to keep the place in translated code each store came from:
// the protection hook asks cpu_restore_state for the storing instruction.
// The load helpers are wrapped too: a page that is not even readable (the
// first, where the program polls the BIOS data) comes to the read hook
// only while it has no TLB entry, so its entry is dropped after each such
// load. The idle watch hears of stores through the same first-store path,
// every page's entry dropped while it watches.
//
// The replacement is in force only on the build it was checked against
// (the headers say 2.0.1 and the loaded library says 2.0.1 final); on any
// other build the functions it replaces pass straight through to the
// library's.
#include "sim/emulator/store_path.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using LockFn = void* (*)(void* uc, uint64_t start, uint64_t end);
using UnlockFn = void (*)(void* set);
using TbAllocFn = void* (*)(void* tcg);
using MappingFn = void* (*)(void* uc, uint64_t address);
using InvalidateFn = void (*)(void* uc, void* pages, uint64_t start, int len, uintptr_t retaddr);
using SizeFn = size_t (*)(void* tcg);
using GenFn = void (*)(void* cpu, void* tb, int max_insns);
using LoadFn = uint64_t (*)(void* env, uint64_t addr, uint32_t oi, uintptr_t retaddr);
template <typename T>
using StoreFn = void (*)(void* env, uint64_t addr, T val, uint32_t oi, uintptr_t retaddr);
using PageFn = void (*)(void* cpu, uint64_t vaddr);
using RestoreFn = bool (*)(void* cpu, uintptr_t host_pc, bool will_exit);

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
const auto real_stb = reinterpret_cast<StoreFn<uint8_t>>(dlsym(RTLD_NEXT, "helper_ret_stb_mmu_x86_64"));
const auto real_stw = reinterpret_cast<StoreFn<uint16_t>>(dlsym(RTLD_NEXT, "helper_le_stw_mmu_x86_64"));
const auto real_stl = reinterpret_cast<StoreFn<uint32_t>>(dlsym(RTLD_NEXT, "helper_le_stl_mmu_x86_64"));
const auto real_stq = reinterpret_cast<StoreFn<uint64_t>>(dlsym(RTLD_NEXT, "helper_le_stq_mmu_x86_64"));
const auto real_ldub = reinterpret_cast<LoadFn>(dlsym(RTLD_NEXT, "helper_ret_ldub_mmu_x86_64"));
const auto real_lduw = reinterpret_cast<LoadFn>(dlsym(RTLD_NEXT, "helper_le_lduw_mmu_x86_64"));
const auto real_ldul = reinterpret_cast<LoadFn>(dlsym(RTLD_NEXT, "helper_le_ldul_mmu_x86_64"));
const auto real_ldq = reinterpret_cast<LoadFn>(dlsym(RTLD_NEXT, "helper_le_ldq_mmu_x86_64"));
const PageFn set_dirty = reinterpret_cast<PageFn>(dlsym(RTLD_NEXT, "tlb_set_dirty_x86_64"));
const PageFn flush_page = reinterpret_cast<PageFn>(dlsym(RTLD_NEXT, "tlb_flush_page_x86_64"));
using CpuFn = void (*)(void* cpu);
const CpuFn flush_all = reinterpret_cast<CpuFn>(dlsym(RTLD_NEXT, "tlb_flush_x86_64"));
const RestoreFn restore_state = reinterpret_cast<RestoreFn>(dlsym(RTLD_NEXT, "cpu_restore_state_x86_64"));
const bool usable = kBuiltFor && uc_version(nullptr, nullptr) == 0x020001FFu && real_lock && real_unlock &&
                    real_tb_alloc && code_size && code_capacity && real_mapping && real_invalidate && real_gen &&
                    real_stb && real_stw && real_stl && real_stq && real_ldub && real_lduw && real_ldul && real_ldq &&
                    flush_all && set_dirty && flush_page && restore_state;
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

// The store the emulator's store helper is making: its address, and the
// place in translated code it was made from.
struct Storing {
    uint64_t addr = 0;
    uintptr_t retaddr = 0;
    bool on = false;
};
thread_local Storing storing;

// What the write-protection hook decided about the store being made, which
// the helper may then go on to make through the clean-page path all the
// same.
struct Decided {
    uint64_t addr = 0;
    int size = 0;  // 0: nothing decided
    bool allowed = false;
};
thread_local Decided decided;

// The store as translated code made it (before the helper split it into
// bytes, as it does with one that is not aligned), and whether the checker
// has been asked about it whole.
struct Outer {
    uint64_t addr = 0;
    int size = 0;
    bool asked = false;
};
thread_local Outer outer;

// The engine whose stores go straight to memory where they can: its CPU
// (seen at its first translation), the pages code ran from, the pages let
// through and, while the stores are watched, whom to tell.
struct Tracker {
    const void* uc = nullptr;
    void* cpu = nullptr;
    void (*watch)(void*, uint32_t, int) = nullptr;
    void* watch_ctx = nullptr;
    uint8_t code[kMaxTable >> kPageBits] = {};
    uint8_t direct[kMaxTable >> kPageBits] = {};
    uint32_t direct_list[kMaxTable >> kPageBits] = {};
    uint32_t direct_count = 0;
    uint8_t* ram = nullptr;
    const uint8_t* paras = nullptr;  // per paragraph: the program may write it
    bool (*check)(void*, uint32_t, int) = nullptr;
    void* check_ctx = nullptr;
    uint8_t checked[kMaxTable >> kPageBits] = {};
    // A refused store's bytes as they were, put back once the helper made it.
    uint32_t undo_addr = 0;
    int undo_len = 0;
    uint8_t undo[8] = {};
    uint8_t hooked[kMaxTable >> kPageBits] = {};
    uint32_t hooked_list[kMaxTable >> kPageBits] = {};
    uint32_t hooked_count = 0;
    bool rehook = false;  // a hook saw an access to such a page: drop their entries once it is done
};
thread_local Tracker tracker;

// Every page let through goes through the checks again.
void drop_direct() {
    for (uint32_t k = 0; k < tracker.direct_count; ++k) {
        uint32_t pg = tracker.direct_list[k];
        if (tracker.direct[pg] && tracker.cpu) flush_page(tracker.cpu, uint64_t(pg) << kPageBits);
        tracker.direct[pg] = 0;
    }
    tracker.direct_count = 0;
}

void rehook() {
    tracker.rehook = false;
    if (tracker.cpu)
        for (uint32_t k = 0; k < tracker.hooked_count; ++k)
            flush_page(tracker.cpu, uint64_t(tracker.hooked_list[k]) << kPageBits);
}

// The checker sees the store as the write-protection hook saw it on a
// read-only page: whole first, then byte by byte when the helper splits it.
bool ask(uint64_t addr, int len) {
    // On a page writable in the emulator that the program owns in part,
    // the paragraphs say it all: the checker hears only of what it refuses
    // (and, while the stores are watched, of everything).
    auto owned = [](uint64_t a, int n) {
        return a + uint64_t(n) <= kMaxTable && tracker.paras[a >> 4] && tracker.paras[(a + uint64_t(n) - 1) >> 4];
    };
    if (tracker.paras && tracker.checked[addr >> kPageBits] == 2 && !tracker.watch && owned(addr, len) &&
        (!outer.size || outer.asked || owned(outer.addr, outer.size))) {
        outer.asked = true;
        return true;
    }
    if (outer.size && !outer.asked && (outer.addr != addr || outer.size != len)) {
        outer.asked = true;
        tracker.check(tracker.check_ctx, uint32_t(outer.addr), outer.size);
    }
    outer.asked = true;
    return tracker.check(tracker.check_ctx, uint32_t(addr), len);
}

// A store is about to reach RAM the emulator sees as clean (its first since
// the page's entry in the emulator's TLB was made): check it when the page
// is one the program may not write as a whole, tell the watcher, or mark
// the page dirty when it holds no code, so that its next stores skip the
// helpers. Unicorn 2.0.1 never does that itself: it takes every page for
// clean.
void stored_to_ram(uint64_t addr, int len) {
    if (addr >= kMaxTable) return;
    uint32_t page = uint32_t(addr >> kPageBits);
    if (tracker.checked[page] && tracker.check) {
        bool refuse;
        if (decided.size && decided.addr == addr && decided.size == len) {
            refuse = !decided.allowed;  // the hook has seen it (and written it when allowed)
            decided = {};
        } else {
            refuse = !ask(addr, len);
        }
        if (refuse && len <= 8 && tracker.ram && addr + uint64_t(len) <= kMaxTable) {
            tracker.undo_addr = uint32_t(addr);
            tracker.undo_len = len;
            std::memcpy(tracker.undo, tracker.ram + addr, size_t(len));
        }
        return;
    }
    if (tracker.watch) {
        tracker.watch(tracker.watch_ctx, uint32_t(addr), len);
        return;
    }
    if (tracker.code[page] || tracker.checked[page] || !tracker.cpu) return;
    if (!tracker.direct[page]) {
        tracker.direct[page] = 1;
        tracker.direct_list[tracker.direct_count++] = page;
    }
    set_dirty(tracker.cpu, addr);
}

template <typename T>
void store_through(StoreFn<T> real, void* env, uint64_t addr, T val, uint32_t oi, uintptr_t retaddr) {
    Storing was = storing;
    if (!was.on) {
        outer = {addr, int(sizeof(T)), false};
        decided = {};
    }
    storing = {addr, retaddr, true};
    real(env, addr, val, oi, retaddr);
    storing = was;
    if (tracker.undo_len) {
        std::memcpy(tracker.ram + tracker.undo_addr, tracker.undo, size_t(tracker.undo_len));
        tracker.undo_len = 0;
    }
    if (!was.on) outer = {};
    if (tracker.rehook) rehook();
}

// The helper checks protections before it looks in the TLB, and makes the
// entry after the check: an entry that must not stay is dropped here.
uint64_t load_through(LoadFn real, void* env, uint64_t addr, uint32_t oi, uintptr_t retaddr) {
    uint64_t v = real(env, addr, oi, retaddr);
    if (tracker.rehook) rehook();
    return v;
}

}  // namespace

namespace pcsim::store_path {

bool fast() { return active; }
void set_fast(bool on) { active = on && usable; }

void map_regions(uc_engine* uc, uint64_t size) {
    // The emulator keeps the TLB entries it made under the old protections
    // (one made for a store stays good for stores): none may outlive them.
    if (uc && uc == tracker.uc) {
        drop_direct();
        if (tracker.cpu) flush_all(tracker.cpu);
    }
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

bool track_stores(uc_engine* uc, uint8_t* ram) {
    tracker = {};
    if (!uc || !active) return false;
    tracker.uc = uc;
    tracker.ram = ram;
    return true;
}

void check_stores(bool (*fn)(void* ctx, uint32_t addr, int size), void* ctx, const uint8_t* paras) {
    tracker.check = fn;
    tracker.check_ctx = ctx;
    tracker.paras = paras;
}

void check_page(uint32_t page, uint8_t on) {
    if (page >= (kMaxTable >> kPageBits) || !tracker.uc) return;
    tracker.checked[page] = on;
    if (on && tracker.direct[page] && tracker.cpu) flush_page(tracker.cpu, uint64_t(page) << kPageBits);
    if (on) tracker.direct[page] = 0;
}

void code_on_page(uint32_t page) {
    if (page >= (kMaxTable >> kPageBits) || tracker.code[page]) return;
    tracker.code[page] = 1;
    if (tracker.direct[page] && tracker.cpu) flush_page(tracker.cpu, uint64_t(page) << kPageBits);
    tracker.direct[page] = 0;
}

void watch_stores(void (*fn)(void* ctx, uint32_t addr, int size), void* ctx) {
    tracker.watch = fn;
    tracker.watch_ctx = ctx;
    if (fn) drop_direct();
}

void keep_with_hooks(uint64_t addr) {
    uint32_t pg = uint32_t(addr >> kPageBits);
    if (!tracker.uc || pg >= (kMaxTable >> kPageBits)) return;
    if (!tracker.hooked[pg]) {
        tracker.hooked[pg] = 1;
        tracker.hooked_list[tracker.hooked_count++] = pg;
    }
    tracker.rehook = true;
}

void hook_decided(uint64_t addr, int size, bool allowed) {
    if (storing.on) decided = {addr, size, allowed};
}

bool storing_instruction(uint64_t addr) {
    return tracker.cpu && storing.on && (storing.addr == addr || (outer.size && outer.addr == addr)) &&
           restore_state(tracker.cpu, storing.retaddr, false);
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
    // The emulator's address is its own (RAM offsets differ from the PC's
    // once a protection has split the memory): the helper's is the PC's.
    Storing st = storing;
    storing.on = false;  // the invalidation may leave by a long jump, past the helper's return
    bool same = active && s.size && s.same && s.size == len && s.offset == (start & 0xFFF);
    // A checked page code never ran from holds no translation to retire.
    bool no_code = active && uc == tracker.uc && st.on && st.addr < kMaxTable &&
                   tracker.checked[st.addr >> kPageBits] && !tracker.code[st.addr >> kPageBits];
    if (!same && !no_code) real_invalidate(uc, pages, start, len, retaddr);
    // Once the invalidation is done: a long jump out of it (a store into the
    // block that runs) makes the instruction run again, store and all.
    if (active && uc == tracker.uc && st.on && (st.addr & 0xFFF) == (start & 0xFFF)) {
        storing = st;
        stored_to_ram(st.addr, len);
        storing.on = false;
    }
}

// The emulator asks for one instruction only to run again alone the one
// whose store stopped its block.
__attribute__((visibility("default"))) void gen_intermediate_code_x86_64(void* cpu, void* tb, int max_insns) {
    if (tracker.uc && !tracker.cpu) tracker.cpu = cpu;
    if (one_by_one.on) {
        if (max_insns == 1) one_by_one.rerun = true;
        max_insns = 1;
    }
    real_gen(cpu, tb, max_insns);
    // The code fetch made the TLB entries of the pages it read from, good
    // for loads too.
    rehook();
}

__attribute__((visibility("default"))) void* tcg_tb_alloc_x86_64(void* tcg) {
    if (full_alarm.fn && code_size(tcg) > code_capacity(tcg) / 4 * 3) {
        FullAlarm a = full_alarm;
        full_alarm = {};  // once: the owner sets it again after its flush
        a.fn(a.ctx);
    }
    return real_tb_alloc(tcg);
}

// The store helpers translated code calls (through a table the dynamic
// linker fills, so these win too), and the emulator's own calls.
__attribute__((visibility("default"))) void helper_ret_stb_mmu_x86_64(void* env, uint64_t addr, uint8_t val,
                                                                      uint32_t oi, uintptr_t retaddr) {
    store_through(real_stb, env, addr, val, oi, retaddr);
}
__attribute__((visibility("default"))) void helper_le_stw_mmu_x86_64(void* env, uint64_t addr, uint16_t val,
                                                                     uint32_t oi, uintptr_t retaddr) {
    store_through(real_stw, env, addr, val, oi, retaddr);
}
__attribute__((visibility("default"))) void helper_le_stl_mmu_x86_64(void* env, uint64_t addr, uint32_t val,
                                                                     uint32_t oi, uintptr_t retaddr) {
    store_through(real_stl, env, addr, val, oi, retaddr);
}
__attribute__((visibility("default"))) void helper_le_stq_mmu_x86_64(void* env, uint64_t addr, uint64_t val,
                                                                     uint32_t oi, uintptr_t retaddr) {
    store_through(real_stq, env, addr, val, oi, retaddr);
}

__attribute__((visibility("default"))) uint64_t helper_ret_ldub_mmu_x86_64(void* env, uint64_t addr, uint32_t oi,
                                                                           uintptr_t retaddr) {
    return load_through(real_ldub, env, addr, oi, retaddr);
}
__attribute__((visibility("default"))) uint64_t helper_le_lduw_mmu_x86_64(void* env, uint64_t addr, uint32_t oi,
                                                                          uintptr_t retaddr) {
    return load_through(real_lduw, env, addr, oi, retaddr);
}
__attribute__((visibility("default"))) uint64_t helper_le_ldul_mmu_x86_64(void* env, uint64_t addr, uint32_t oi,
                                                                          uintptr_t retaddr) {
    return load_through(real_ldul, env, addr, oi, retaddr);
}
__attribute__((visibility("default"))) uint64_t helper_le_ldq_mmu_x86_64(void* env, uint64_t addr, uint32_t oi,
                                                                         uintptr_t retaddr) {
    return load_through(real_ldq, env, addr, oi, retaddr);
}

}  // extern "C"
