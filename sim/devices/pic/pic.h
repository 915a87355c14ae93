// The interrupt controller on ports 20h and 21h, and the CPU's INTR line:
// IRQ0 to IRQ7, delivered as INT 8 to INT 0Fh (the timer raises IRQ0, the
// keyboard IRQ1).
#pragma once
#include <cstdint>

#include "sim/bus/bus.h"

namespace pcsim {

// Each IRQ with its request and in-service bits: a request that
// comes while one is already waiting is lost, and nothing of the same or a
// lower priority is delivered while one is in service, until the
// end-of-interrupt command reaches port 20h. An end of interrupt with
// nothing in service (a second one for the same interrupt, say) is a
// program's fault: on a real PC it would end another interrupt's service.
class Pic : public Device, public PortDevice, public InterruptController {
public:
    explicit Pic(Bus& bus);

    void raise(int irq) override { irr_ |= uint8_t(1u << irq); }
    int next() const override;
    void acknowledge(int irq) override {
        irr_ &= uint8_t(~(1u << irq));
        isr_ |= uint8_t(1u << irq);
    }
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t v) override;

private:
    enum class Out { NotPic, Done, StrayEoi };
    Out write(uint16_t port, uint8_t v);
    void stray_eoi();

    Cpu& cpu_;
    uint8_t irr_ = 0, isr_ = 0;
    uint8_t mask_ = 0;
    int icw_left_ = 0;  // initialisation words still expected on port 21h
};

}  // namespace pcsim
