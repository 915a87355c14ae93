// Channel 0 of the interval timer.
#pragma once
#include <cstdint>

namespace pcsim {

constexpr uint64_t kPitHz = 1193182;

// Channel 0, programmed low byte then high byte; a divisor of 0 means
// 65536. Modes 2 and 3 both give one IRQ0 per divisor counts.
class Pit {
public:
    // A write to port 40h or 43h at t_ns; true when the divisor changed.
    bool out(uint16_t port, uint8_t v, uint64_t t_ns);
    uint8_t in(uint16_t port, uint64_t t_ns);
    uint32_t divisor() const { return divisor_; }
    uint64_t next_irq_ns() const { return ns_of_clock(next_clock_); }
    void fired() { next_clock_ += divisor_; }

    static uint64_t clock_at(uint64_t t_ns) { return uint64_t((unsigned __int128)t_ns * kPitHz / 1000000000u); }
    static uint64_t ns_of_clock(uint64_t c) {
        return uint64_t(((unsigned __int128)c * 1000000000u + kPitHz - 1) / kPitHz);
    }

private:
    uint32_t divisor_ = 65536;
    uint64_t next_clock_ = 65536;
    bool high_next_ = false;  // the next write to 40h is the high byte
    uint8_t low_ = 0;
    int access_ = 3;  // 1 low only, 2 high only, 3 low then high
    bool latched_ = false, read_high_ = false;
    uint16_t latch_ = 0;
};

}  // namespace pcsim
