// The interrupt controller: IRQ0, the timer, and IRQ1, the keyboard.
#pragma once
#include <cstdint>

namespace pcsim {

// IRQ0 and IRQ1 with their request and in-service bits: a request that
// comes while one is already waiting is lost, and nothing of the same or a
// lower priority is delivered while one is in service, until the
// end-of-interrupt command reaches port 20h. An end of interrupt with
// nothing in service (a second one for the same interrupt, say) is a
// program's fault: on a real PC it would end another interrupt's service.
class Pic {
public:
    enum class Out { NotPic, Done, StrayEoi };
    void raise(int irq = 0) { irr_ |= uint8_t(1u << irq); }
    // The IRQ to deliver next, or -1.
    int next() const;
    bool deliverable() const { return next() >= 0; }
    void deliver(int irq) {
        irr_ &= uint8_t(~(1u << irq));
        isr_ |= uint8_t(1u << irq);
    }
    Out out(uint16_t port, uint8_t v);
    uint8_t in(uint16_t port) const;
    bool in_service(int irq = 0) const { return isr_ & (1u << irq); }

private:
    uint8_t irr_ = 0, isr_ = 0;
    uint8_t mask_ = 0;
    int icw_left_ = 0;  // initialisation words still expected on port 21h
};

}  // namespace pcsim
