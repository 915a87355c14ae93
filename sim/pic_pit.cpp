/*
 * Models an interrupt controller and timer channel 0 as far as the simulator needs them. Pic picks
 * the request to deliver from its request, mask and in-service bits, and port writes change the
 * last two. Pit counts nothing down: it keeps the clock of the next tick and works out a counter
 * read from the time the caller passes in.
 */
#include "sim/pic_pit.h"

namespace pcsim {

// Only reports the choice and changes no state; -1 means nothing can be delivered. With requests
// 0x03 and mask 0x01 it returns 1, but with IRQ0 in service it returns -1 whatever is pending.
int Pic::next() const {
    // Fixed priorities: IRQ0 first. An IRQ in service holds back itself and
    // every lower one.
    for (int irq = 0; irq < 2; ++irq) {
        uint8_t b = uint8_t(1u << irq);
        if (isr_ & b) return -1;
        if ((irr_ & b) && !(mask_ & b)) return irq;
    }
    return -1;
}

Pic::Out Pic::out(uint16_t port, uint8_t v) {
    if (port == 0x20) {
        if (v & 0x10) {
            // Counts the initialization bytes still to come on port 0x21. Without the count they
            // would be taken for a new mask.
            icw_left_ = (v & 1) ? 2 : 1;
            mask_ = 0;
            isr_ = 0;
            return Out::Done;
        }                 // ICW1
        if (v == 0x20) {  // non-specific EOI: the highest priority in service
            for (int irq = 0; irq < 8; ++irq)
                if (isr_ & (1u << irq)) {
                    isr_ &= uint8_t(~(1u << irq));
                    return Out::Done;
                }
            return Out::StrayEoi;
        }
        if ((v & 0xF8) == 0x60) {  // specific EOI
            // The low three bits name the IRQ, so 0x61 clears bit 1.
            uint8_t b = uint8_t(1u << (v & 7));
            if (!(isr_ & b)) return Out::StrayEoi;
            isr_ &= uint8_t(~b);
        }
        return Out::Done;
    }
    if (port == 0x21) {
        if (icw_left_ > 0) --icw_left_;
        else mask_ = v;
        return Out::Done;
    }
    return Out::NotPic;
}

uint8_t Pic::in(uint16_t port) const {
    if (port == 0x21) return mask_;
    return isr_;
}

// True only when a write completes a divisor, which also restarts the period. The low byte of a
// pair and the control writes return false.
bool Pit::out(uint16_t port, uint8_t v, uint64_t t_ns) {
    if (port == 0x43) {
        if ((v >> 6) != 0) return false;  // other channels and read-back: not modelled
        int access = (v >> 4) & 3;
        if (access == 0) {  // counter latch
            uint64_t now = clock_at(t_ns);
            uint64_t left = next_clock_ > now ? next_clock_ - now : 0;
            // The modulo makes a full period read as 0 and keeps the count below the divisor.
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
        if (!high_next_) {
            // Held until the high byte comes, so the old divisor stays in force between the two
            // writes: 0x00 then 0x10 gives 4096.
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
    // A written 0 means 65536, as on the chip, and it keeps the modulo above from dividing by
    // zero.
    divisor_ = value ? value : 65536;
    next_clock_ = clock_at(t_ns) + divisor_;
    return true;
}

uint8_t Pit::in(uint16_t port, uint64_t t_ns) {
    if (port != 0x40) return 0xFF;
    uint16_t count = latch_;
    if (!latched_) {
        uint64_t now = clock_at(t_ns);
        uint64_t left = next_clock_ > now ? next_clock_ - now : 0;
        count = uint16_t(left % divisor_);
    }
    uint8_t b = read_high_ ? uint8_t(count >> 8) : uint8_t(count);
    // The latch is let go only after the high byte, so both halves come from the same count.
    if (read_high_) latched_ = false;
    read_high_ = !read_high_;
    return b;
}

}  // namespace pcsim
