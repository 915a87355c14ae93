#include "sim/devices/pic/pic.h"

#include <cstdio>

namespace pcsim {

Pic::Pic(Bus& bus) : cpu_(bus.cpu()) {
    bus.map_ports(0x20, 0x21, *this);
    bus.set_interrupt_controller(*this);
    bus.attach(*this);
}

int Pic::next() const {
    // Fixed priorities: IRQ0 first. An IRQ in service holds back itself and
    // every lower one.
    if (!(irr_ & ~mask_)) return -1;  // nothing asked for: the usual case
    for (int irq = 0; irq < 8; ++irq) {
        uint8_t b = uint8_t(1u << irq);
        if (isr_ & b) return -1;
        if ((irr_ & b) && !(mask_ & b)) return irq;
    }
    return -1;
}

Pic::Out Pic::write(uint16_t port, uint8_t v) {
    if (port == 0x20) {
        if (v & 0x10) {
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

// A stray end of interrupt is a fault; after any other write an IRQ held
// back may have become deliverable.
void Pic::out(uint16_t port, uint8_t v) {
    if (write(port, v) == Out::StrayEoi) {
        stray_eoi();
        return;
    }
    if (deliverable()) cpu_.want_interrupt();
}

void Pic::stray_eoi() {
    char t[96];
    std::snprintf(t, sizeof t, "end of interrupt at %04X:%04X with no interrupt in service", cpu_.reg(UC_X86_REG_CS),
                  cpu_.reg(UC_X86_REG_IP));
    cpu_.end_fault(t);
}

uint8_t Pic::in(uint16_t port) {
    if (port == 0x21) return mask_;
    return isr_;
}

}  // namespace pcsim
