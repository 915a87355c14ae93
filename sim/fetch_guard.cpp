#include "sim/fetch_guard.h"

namespace pcsim {

namespace {
constexpr int kMaxPrefixes = 14;  // an instruction is at most 15 bytes

bool is_prefix(uint8_t b) {
    switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
        return true;
    default:
        return false;
    }
}

// FF /3 (call far) or FF /5 (jmp far) with a register operand.
bool far_through_register(uint8_t op, uint8_t modrm) {
    int reg = (modrm >> 3) & 7;
    return op == 0xFF && (modrm >> 6) == 3 && (reg == 3 || reg == 5);
}
}  // namespace

bool FetchGuard::bad_at(uint32_t addr) const {
    for (int n = 0; n <= kMaxPrefixes && addr + 1 < kMemSize; ++n, ++addr) {
        uint8_t b = mem_.rd8(addr);
        if (!is_prefix(b)) return far_through_register(b, mem_.rd8(addr + 1));
    }
    return false;
}

bool FetchGuard::on_fetch(uint32_t addr, int size) {
    // The opcode is fetched alone, and the ModRM byte after it; whether this
    // byte is an opcode at all the translator knows, not the guard.
    if (size != 1 || addr + 1 >= kMemSize || !far_through_register(mem_.rd8(addr), mem_.rd8(addr + 1))) return true;
    // Already an exit: had the translator reached it as an instruction it
    // would have stopped before fetching it, so here it is an operand byte.
    if (exits_.count(addr)) return true;
    // The instruction may begin at a prefix before it: each byte that may
    // be one becomes an exit too, and the run stops at whichever the
    // translator reaches as an instruction.
    added_.push_back(addr);
    for (uint32_t a = addr; a > 0 && addr - a < kMaxPrefixes && is_prefix(mem_.rd8(a - 1)); --a) added_.push_back(a - 1);
    return false;
}

bool FetchGuard::apply(uc_engine* uc) {
    // Only a new exit lets the run go further: without one the translator
    // would be refused at the same byte again, for ever.
    bool any = false;
    for (uint64_t a : added_) {
        if (!exits_.insert(a).second) continue;
        uc_ctl_remove_cache(uc, a, a + 1);
        any = true;
    }
    added_.clear();
    if (any) set_exits(uc);
    return any;
}

bool FetchGuard::stopped_at_bad(uc_engine* uc, uint32_t addr) {
    if (bad_at(addr)) return true;
    // The program has since changed the bytes there.
    exits_.erase(addr);
    uc_ctl_remove_cache(uc, addr, addr + 1);
    set_exits(uc);
    return false;
}

void FetchGuard::set_exits(uc_engine* uc) {
    if (!enabled_) {
        uc_ctl_exits_enable(uc);
        enabled_ = true;
    }
    std::vector<uint64_t> v(exits_.begin(), exits_.end());
    uc_ctl_set_exits(uc, v.data(), v.size());
}

}  // namespace pcsim
