#include "sim/devices/memory/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "sim/emulator/store_path.h"

namespace pcsim {

Memory::Memory(uc_engine* uc)
    : uc_(uc),
      ram_(static_cast<uint8_t*>(std::aligned_alloc(kPage, kMemSize)), &std::free),
      para_ok_(kMemSize / 16, 0),
      page_prot_(kMemSize / kPage, 0xFF),
      hook_only_(kMemSize / kPage, 0),
      checked_(kMemSize / kPage, 0),
      guard_pages_(kMemSize / kPage, 0) {
    if (!ram_) throw std::bad_alloc();
    std::memset(ram_.get(), 0, kMemSize);
    if (uc_mem_map_ptr(uc_, 0, kMemSize, UC_PROT_ALL, ram_.get()) != UC_ERR_OK)
        throw std::runtime_error("cannot map memory");
    apply();
}

// The emulator's memory is ours: reads and writes from outside the CPU go
// straight to it. (uc_mem_write into a read-only page rebuilds the
// emulator's whole memory map, milliseconds each time.) Such a write may
// land on code the emulator has translated (a program's store done for it
// in a page it owns only in part, a DOS read over code that ran): the
// translations of those bytes are retired, so the code runs as written
// from its next block on.
void Memory::read(uint32_t addr, void* p, size_t n) const {
    if (n == 0) return;
    if (addr >= kMemSize || n > kMemSize - addr) throw std::out_of_range("memory read outside the machine");
    std::memcpy(p, ram_.get() + addr, n);
}

void Memory::write(uint32_t addr, const void* p, size_t n) {
    if (n == 0) return;
    if (addr >= kMemSize || n > kMemSize - addr) throw std::out_of_range("memory write outside the machine");
    std::memcpy(ram_.get() + addr, p, n);
    for (uint32_t pg = addr / kPage; pg <= (addr + n - 1) / kPage; ++pg)
        if (code_pages_[pg]) {
            uc_ctl_remove_cache(uc_, addr, addr + n);
            return;
        }
}

std::vector<uint8_t> Memory::bytes(uint32_t addr, size_t n) const {
    if (addr >= kMemSize) return {};
    if (n > kMemSize - addr) n = kMemSize - addr;
    std::vector<uint8_t> v(n);
    read(addr, v.data(), n);
    return v;
}

std::string Memory::cstring(uint32_t addr, size_t max) const {
    std::string s;
    for (size_t i = 0; i < max && addr + i < kMemSize; ++i) {
        char c = char(rd8(uint32_t(addr + i)));
        if (!c) break;
        s += c;
    }
    return s;
}

void Memory::allow(uint32_t first_para, uint32_t paras, bool ok) {
    for (uint32_t p = first_para; p < first_para + paras && p < para_ok_.size(); ++p) para_ok_[p] = ok;
}

bool Memory::writable(uint32_t addr, uint32_t size) const {
    if (size == 0) size = 1;
    for (uint32_t a = addr; a < addr + size; a = (a | 15) + 1) {
        if (a >= kMemSize || !para_ok_[a >> 4]) return false;
    }
    if (guard_pages_[addr / kPage] || guard_pages_[(addr + size - 1) / kPage])
        for (const Guard& g : guards_)
            if (addr < g.addr + g.size && g.addr < addr + size) return false;
    return true;
}

void Memory::guard(uint32_t addr, uint32_t size, bool on) {
    if (addr >= kMemSize) return;
    if (size > kMemSize - addr) size = kMemSize - addr;
    if (size == 0) return;
    if (on) {
        guards_.push_back({addr, size});
    } else {
        auto it = std::find_if(guards_.rbegin(), guards_.rend(),
                               [&](const Guard& g) { return g.addr == addr && g.size == size; });
        if (it == guards_.rend()) return;
        guards_.erase(std::next(it).base());
    }
    bool fresh = false;  // a page goes to the hooks for the first time
    for (uint32_t pg = addr / kPage; pg <= (addr + size - 1) / kPage; ++pg) {
        if (on) {
            fresh = fresh || !hook_only_[pg];
            hook_only_[pg] = 1;
            ++guard_pages_[pg];
        } else {
            --guard_pages_[pg];
        }
    }
    if (fresh) apply_pages(addr / kPage, (addr + size - 1) / kPage + 1);
}

// No page is executable, so that every byte the translator fetches passes
// the fetch-protection hook first (translated code runs without it).
uint8_t Memory::prot_for(uint32_t page, bool writable, bool some) const {
    if (page == 0) return UC_PROT_NONE;  // vectors and BIOS data: every access goes to the hooks
    if (hook_only_[page]) return UC_PROT_READ;
    // A page the program owns in part is checked store by store on its way
    // to memory (check_unwritable), far cheaper than the hook.
    return writable || (some && check_unwritable_) ? (UC_PROT_READ | UC_PROT_WRITE) : UC_PROT_READ;
}

void Memory::check_unwritable() {
    check_unwritable_ = true;
    apply();
}

void Memory::hook_only(uint32_t addr) { hook_only_[addr / kPage] = 1; }

void Memory::apply() { apply_pages(0, uint32_t(page_prot_.size())); }

void Memory::apply_pages(uint32_t first, uint32_t last) {
    constexpr uint32_t per_page = kPage / 16;
    bool changed = false;
    auto owned = [&](uint32_t pg, bool& all, bool& some) {
        all = true;
        some = false;
        for (uint32_t i = 0; i < per_page; ++i) {
            bool ok = para_ok_[pg * per_page + i];
            all = all && ok;
            some = some || ok;
        }
    };
    for (uint32_t pg = first; pg < last; ++pg) {
        bool all, some;
        owned(pg, all, some);
        uint8_t prot = prot_for(pg, all, some);
        uint8_t checked = !check_unwritable_ ? 0 : prot != (UC_PROT_READ | UC_PROT_WRITE) ? 1 : all ? 0 : 2;
        if (checked_[pg] != checked) store_path::check_page(pg, checked);
        checked_[pg] = checked;
    }
    for (uint32_t pg = first; pg < last; ++pg) {
        bool all, some;
        owned(pg, all, some);
        uint8_t prot = prot_for(pg, all, some);
        if (page_prot_[pg] == prot) continue;
        uint32_t end = pg + 1;  // join neighbours that need the same change
        while (end < last && page_prot_[end] != prot) {
            bool a2, s2;
            owned(end, a2, s2);
            if (prot_for(end, a2, s2) != prot) break;
            ++end;
        }
        if (!changed) store_path::forget_regions(uc_);  // the change replaces regions
        changed = true;
        uc_mem_protect(uc_, uint64_t(pg) * kPage, uint64_t(end - pg) * kPage, prot);
        for (uint32_t q = pg; q < end; ++q) page_prot_[q] = prot;
        pg = end - 1;
    }
    if (changed) store_path::map_regions(uc_, kMemSize);
}

}  // namespace pcsim
