// Channel 0 of the interval timer, on ports 40h to 43h, and its IRQ0.
#pragma once
#include <cstdint>

#include "sim/bus/bus.h"

namespace pcsim {

constexpr uint64_t kPitHz = 1193182;

// Channel 0, programmed low byte then high byte; a divisor of 0 means
// 65536. Modes 2 and 3 both give one IRQ0 per divisor counts.
// Every write is in the trace; a new divisor moves the next IRQ0.
class Pit : public Device, public PortDevice {
public:
    explicit Pit(Bus& bus);
    uint8_t in(uint16_t port) override { return read(port, cpu_.now_ns()); }
    void out(uint16_t port, uint8_t v) override;
    void at_exit(Result& r) override { r.at_exit.pit_divisor = divisor_; }

    static uint64_t clock_at(uint64_t t_ns) { return uint64_t((unsigned __int128)t_ns * kPitHz / 1000000000u); }
    static uint64_t ns_of_clock(uint64_t c) {
        return uint64_t(((unsigned __int128)c * 1000000000u + kPitHz - 1) / kPitHz);
    }

private:
    // A write to port 40h or 43h at t_ns; true when the divisor changed.
    bool write(uint16_t port, uint8_t v, uint64_t t_ns);
    uint8_t read(uint16_t port, uint64_t t_ns);
    uint64_t next_irq_ns() const { return ns_of_clock(next_clock_); }
    void fired(uint64_t now_ns);

    Bus& bus_;
    Cpu& cpu_;
    EventId ev_;
    uint32_t divisor_ = 65536;
    uint64_t next_clock_ = 65536;
    bool high_next_ = false;  // the next write to 40h is the high byte
    uint8_t low_ = 0;
    int access_ = 3;  // 1 low only, 2 high only, 3 low then high
    bool latched_ = false, read_high_ = false;
    uint16_t latch_ = 0;
};

}  // namespace pcsim
