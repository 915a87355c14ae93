#include "sim/cpu/busy_wait.h"

#include "sim/bus/bios_segment.h"

namespace pcsim {

namespace {
constexpr uint32_t IF = 0x200;
}  // namespace

BusyWait::BusyWait(Cpu& cpu, Schedule& events)
    : cpu_(cpu), events_(events), ev_(events.add([this](uint64_t) { events_.clear(ev_); })) {}

void BusyWait::start(uint64_t ns, std::function<void()> done) {
    // Busy (a disk read) for ns with interrupts enabled: the program
    // continues only afterwards, but interrupts and callbacks come meanwhile.
    cs_ = cpu_.reg(UC_X86_REG_CS);
    ip_ = cpu_.reg(UC_X86_REG_IP);
    flags_ = cpu_.eflags();
    done_ = std::move(done);
    until_ = cpu_.now_ns() + ns;
    events_.set(ev_, until_);  // wakes the wait below
    cpu_.set_eflags(flags_ | IF);
    cpu_.jump(kBiosSeg, kBusyTrap);
}

void BusyWait::trap() {
    if (cpu_.now_ns() >= until_) {
        events_.clear(ev_);
        cpu_.set_eflags(flags_);
        cpu_.jump(cs_, ip_);
        if (auto done = std::move(done_)) {
            done_ = nullptr;
            done();
        }
        return;
    }
    cpu_.wait_at(kBiosSeg, kBusyTrap);
}

}  // namespace pcsim
