// Virtual time: instructions at a fixed rate plus the time that was jumped
// over (idle waits, disk reads). Nanoseconds internally, exact integers, so
// the same run always gives the same times.
#pragma once
#include <cstdint>

#include "sim/bus/events.h"

namespace pcsim {

class VirtualClock {
public:
    explicit VirtualClock(uint64_t instructions_per_second)
        : ips_(instructions_per_second ? instructions_per_second : 1) {}

    uint64_t icount = 0;    // instructions executed (blocks started)
    uint64_t extra_ns = 0;  // time added without instructions

    uint64_t now_ns() const { return ns_of(icount) + extra_ns; }
    uint64_t now_us() const { return now_ns() / 1000; }
    // The first instruction count at which the clock reaches t_ns.
    uint64_t icount_at(uint64_t t_ns) const {
        if (t_ns == kNever) return kNever;
        if (t_ns <= extra_ns) return 0;
        unsigned __int128 d = t_ns - extra_ns;
        unsigned __int128 n = (d * ips_ + 999999999u) / 1000000000u;
        return n > kNever ? kNever : uint64_t(n);
    }
    // Move the clock forward to t_ns without executing anything.
    void advance_to(uint64_t t_ns) {
        uint64_t now = now_ns();
        if (t_ns != kNever && t_ns > now) extra_ns += t_ns - now;
    }
    void advance_by(uint64_t ns) { extra_ns += ns; }
    // How long n instructions take.
    uint64_t ns_for(uint64_t n) const { return ns_of(n); }

private:
    uint64_t ns_of(uint64_t n) const { return uint64_t((unsigned __int128)n * 1000000000u / ips_); }
    uint64_t ips_;
};

}  // namespace pcsim
