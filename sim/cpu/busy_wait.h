// A service that takes time (a DOS read at the disk's rate, a slow driver
// start): the CPU waits at the BIOS segment's busy trap with interrupts on
// until the time has passed, then returns to the service's caller with its
// flags. Interrupts and driver callbacks come meanwhile.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/bus/cpu.h"
#include "sim/bus/events.h"

namespace pcsim {

class BusyWait {
public:
    BusyWait(Cpu& cpu, Schedule& events);
    // The service at the current CS:IP stays busy for ns; `done` runs as it returns.
    void start(uint64_t ns, std::function<void()> done);
    // The CPU reached the trap: return to the caller, or wait on.
    void trap();

private:
    Cpu& cpu_;
    Schedule& events_;
    EventId ev_;
    uint64_t until_ = 0;
    uint16_t cs_ = 0, ip_ = 0;
    uint32_t flags_ = 0;
    std::function<void()> done_;
};

}  // namespace pcsim
