/*
 * Derives the timer's state from virtual time instead of ticking: next_clock_ holds the clock at
 * which the next IRQ0 is due, and a single event stands for it. When the event fires, the due
 * clock moves on by one divisor_ and the event is set again. A port write that completes a divisor
 * starts a new period, and reads work out the count from the clocks left.
 */
#include "sim/devices/pit/pit.h"

#include "sim/trace/kept.h"

namespace pcsim {

Pit::Pit(Bus& bus) : bus_(bus), cpu_(bus.cpu()), ev_(bus.events().add([this](uint64_t now) { fired(now); })) {
    bus.map_ports(0x40, 0x43, *this);
    bus.events().set(ev_, next_irq_ns());
    bus.attach(*this);
}

void Pit::fired(uint64_t) {
    bus_.raise_irq(0);
    // Steps from the clock that was due, not from the current time, so a late event does not make
    // the period drift.
    next_clock_ += divisor_;
    bus_.events().set(ev_, next_irq_ns());
}

void Pit::out(uint16_t port, uint8_t v) {
    keep(bus_.result().pit, bus_.result().pit_count, PitWrite{cpu_.now_us(), int(port), v});
    if (write(port, v, cpu_.now_ns())) {
        bus_.events().set(ev_, next_irq_ns());
        cpu_.reschedule();
    }
}

bool Pit::write(uint16_t port, uint8_t v, uint64_t t_ns) {
    if (port == 0x43) {
        if ((v >> 6) != 0) return false;  // other channels and read-back: not modelled
        int access = (v >> 4) & 3;
        if (access == 0) {  // counter latch
            uint64_t now = clock_at(t_ns);
            uint64_t left = next_clock_ > now ? next_clock_ - now : 0;
            // A full period left gives 0, so 65536 fits the 16-bit latch.
            latch_ = uint16_t(left % divisor_);
            latched_ = true;
            read_high_ = false;
            return false;
        }
        access_ = access;
        high_next_ = access == 2;
        return false;
    }
    if (port != 0x40) return false;
    uint32_t value;
    if (access_ == 3) {
        // The low byte alone changes nothing and the old period runs on; 9Ch then 2Eh gives 2E9Ch,
        // 11932 clocks.
        if (!high_next_) {
            low_ = v;
            high_next_ = true;
            return false;
        }
        high_next_ = false;
        value = uint32_t(low_) | uint32_t(v) << 8;
    } else if (access_ == 1) {
        value = v;
    } else {
        value = uint32_t(v) << 8;
    }
    // Zero stands for 65536, which also keeps the remainders above from dividing by zero.
    divisor_ = value ? value : 65536;
    next_clock_ = clock_at(t_ns) + divisor_;
    return true;
}

uint8_t Pit::read(uint16_t port, uint64_t t_ns) {
    if (port != 0x40) return 0xFF;
    uint16_t count = latch_;
    if (!latched_) {
        uint64_t now = clock_at(t_ns);
        uint64_t left = next_clock_ > now ? next_clock_ - now : 0;
        count = uint16_t(left % divisor_);
    }
    uint8_t b = read_high_ ? uint8_t(count >> 8) : uint8_t(count);
    // The latch holds until its high byte is read, so both halves belong to one count.
    if (read_high_) latched_ = false;
    read_high_ = !read_high_;
    return b;
}

}  // namespace pcsim
