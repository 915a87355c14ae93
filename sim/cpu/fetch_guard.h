// Instructions the emulator cannot translate. Unicorn 2.0.1 aborts the whole
// process ("tcg fatal error") when it translates a far call or jump through
// a register operand (FF /3 or FF /5 with a register as ModRM), or a LOCK
// prefix before a compare (CMP to memory, CMPSB, CMPSW), all of which a 386
// answers with an invalid-opcode exception; it crashes once a move to a
// debug register (0F 23) has set a breakpoint, which pcsim does not offer. The guard sees every byte the
// translator fetches (no page is executable, so each fetch comes to the
// fetch-protection hook), refuses such an instruction before the translator
// looks at it, and makes its address an exit of the emulator: execution that
// reaches it stops there, after everything before it has run, and the
// machine reports the invalid instruction.
#pragma once
#include <unicorn/unicorn.h>
#include <cstdint>
#include <set>
#include <vector>

#include "sim/devices/memory/memory.h"

namespace pcsim {

class FetchGuard {
public:
    explicit FetchGuard(const Memory& mem) : mem_(mem) {}

    // The translator fetches size bytes at addr: false refuses them, which
    // abandons the translation (uc_emu_start returns UC_ERR_FETCH_PROT).
    bool on_fetch(uint32_t addr, int size);
    // After a refusal: give the emulator the new exits. True when there
    // were any, so that the run can start again where it was.
    bool apply(uc_engine* uc);
    bool is_exit(uint32_t addr) const { return exits_.count(addr) != 0; }
    // The run stopped at the exit addr: true when the instruction there is
    // still one the emulator cannot translate, else the exit is dropped
    // and the run may go on.
    bool stopped_at_bad(uc_engine* uc, uint32_t addr);
    // What the instruction at an exit is, for the fault: "invalid
    // instruction", or "unsupported instruction (...)" for one a 386 runs.
    const char* what_at(uint32_t addr) const;

private:
    bool bad_at(uint32_t addr) const;
    void set_exits(uc_engine* uc);

    const Memory& mem_;
    std::set<uint64_t> exits_;
    std::vector<uint64_t> added_;
    bool enabled_ = false;
};

}  // namespace pcsim
