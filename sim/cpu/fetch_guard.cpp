#include "sim/cpu/fetch_guard.h"

namespace pcsim {

namespace {
constexpr int kMaxPrefixes = 14;  // an instruction is at most 15 bytes

bool is_prefix(uint8_t b) {
    switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3: return true;
    default: return false;
    }
}

// The opcode byte at op (the byte after it next) of an instruction the
// emulator cannot run, given whether a LOCK prefix came before it: FF /3
// (call far) or FF /5 (jmp far) with a register operand, and LOCK before a
// compare (CMP to memory, CMPS), which a 386 refuses as well; and a move to
// a debug register (0F 23), whose breakpoints crash the emulator.
bool untranslatable(uint8_t op, uint8_t modrm, bool lock) {
    int mod = modrm >> 6, reg = (modrm >> 3) & 7;
    if (op == 0xFF) return mod == 3 && (reg == 3 || reg == 5);
    if (op == 0x0F) return modrm == 0x23;
    if (!lock) return false;
    return ((op == 0x38 || op == 0x39) && mod != 3) || op == 0xA6 || op == 0xA7;
}

// Whether the byte at addr may be the opcode of such an instruction, with
// some prefix before it: the fetch hook's first, cheap test.
bool may_be_untranslatable(const Memory& mem, uint32_t addr) {
    uint8_t op = mem.rd8(addr), modrm = mem.rd8(addr + 1);
    return untranslatable(op, modrm, op != 0xFF);
}
}  // namespace

const char* FetchGuard::what_at(uint32_t addr) const {
    for (int n = 0; n <= kMaxPrefixes && addr + 1 < kMemSize && is_prefix(mem_.rd8(addr)); ++n) ++addr;
    if (addr + 1 < kMemSize && mem_.rd8(addr) == 0x0F) return "unsupported instruction (a move to a debug register)";
    return "invalid instruction";
}

bool FetchGuard::bad_at(uint32_t addr) const {
    bool lock = false;
    for (int n = 0; n <= kMaxPrefixes && addr + 1 < kMemSize; ++n, ++addr) {
        uint8_t b = mem_.rd8(addr);
        if (!is_prefix(b)) return untranslatable(b, mem_.rd8(addr + 1), lock);
        lock = lock || b == 0xF0;
    }
    return false;
}

bool FetchGuard::on_fetch(uint32_t addr, int size) {
    // The translator fetches an opcode alone, and the ModRM byte after it;
    // whether this byte is an opcode at all it knows, not the guard.
    if (size != 1 || addr + 1 >= kMemSize || !may_be_untranslatable(mem_, addr)) return true;
    // The instruction may begin here or at any prefix byte before it. Each
    // such start that makes an instruction the emulator cannot translate
    // becomes an exit, and the run stops at whichever the translator
    // reaches as an instruction. When all of them are exits already, the
    // translator is not at one of them (it would have stopped there): this
    // byte is an operand, or its instruction begins after the prefix that
    // made it bad.
    bool fresh = false;
    for (uint32_t s = addr;; --s) {
        if (!exits_.count(s) && bad_at(s)) {
            added_.push_back(s);
            fresh = true;
        }
        if (s == 0 || addr - s >= kMaxPrefixes || !is_prefix(mem_.rd8(s - 1))) break;
    }
    return !fresh;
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
