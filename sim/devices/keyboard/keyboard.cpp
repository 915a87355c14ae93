#include "sim/devices/keyboard/keyboard.h"

#include <algorithm>
#include <cstdio>

namespace pcsim {

Keyboard::Keyboard(Bus& bus, Bios& bios, std::function<void()> on_break)
    : bus_(bus),
      cpu_(bus.cpu()),
      bios_(bios),
      on_break_(std::move(on_break)),
      ev_(bus.events().add([this](uint64_t now) { scripted(now); })),
      keys_(bus.cfg().keys) {
    bus.serve(0x09, [this] { int9(); });
    bus.serve(0x16, [this] {
        cpu_.unsafe_check(0x16, false, false);
        int16();
    });
    bus.set_key_input([this](int key) { press(key); });
    std::stable_sort(keys_.begin(), keys_.end(), [](const KeyPress& a, const KeyPress& b) { return a.t_ms < b.t_ms; });
    if (!keys_.empty()) bus.events().set(ev_, keys_[0].t_ms * 1000000);
}

void Keyboard::int16() {
    constexpr uint32_t ZF = 0x40;
    uint8_t ah = uint8_t(cpu_.reg(UC_X86_REG_AX) >> 8);
    switch (ah) {
    case 0x00:
    case 0x10:
        if (auto k = bios_.pop_key()) {
            cpu_.activity();
            cpu_.set_reg(UC_X86_REG_AX, *k);
        } else if (!keys_to_come()) {
            cpu_.end_blocked();
        } else {  // the same `int` again once the clock has moved on
            cpu_.wait_at(cpu_.reg(UC_X86_REG_CS), uint16_t(cpu_.reg(UC_X86_REG_IP) - 2));
        }
        return;
    case 0x01:
    case 0x11:
        if (auto k = bios_.peek_key()) {
            cpu_.activity();
            cpu_.set_reg(UC_X86_REG_AX, *k);
            cpu_.set_eflags(cpu_.eflags() & ~ZF);
        } else {
            cpu_.poll();
            cpu_.set_eflags(cpu_.eflags() | ZF);
        }
        return;
    case 0x02:
    case 0x12:
        cpu_.set_reg(UC_X86_REG_AX, uint16_t((cpu_.reg(UC_X86_REG_AX) & 0xFF00) | bus_.mem().rd8(kBda + 0x17)));
        return;
    default: {
        char t[64];
        std::snprintf(t, sizeof t, "unsupported BIOS call INT 16h AH=%02Xh", ah);
        cpu_.end_fault(t);
    }
    }
}

bool Keyboard::keys_to_come() const {
    return next_key_ < keys_.size() || !queue_.empty() || bool(bus_.cfg().hooks.tick);
}

// A key reaches the keyboard controller, which raises IRQ1; the BIOS takes
// it into the buffer once the interrupt is served.
void Keyboard::press(int key) {
    cpu_.activity();
    queue_.push_back(key);
    bus_.raise_irq(1);
}

void Keyboard::scripted(uint64_t now) {
    while (next_key_ < keys_.size() && keys_[next_key_].t_ms * 1000000 <= now) press(keys_[next_key_++].key);
    if (next_key_ < keys_.size()) bus_.events().set(ev_, keys_[next_key_].t_ms * 1000000);
    else bus_.events().clear(ev_);
}

// The BIOS keyboard handler: one key from the controller into the buffer
// (or Ctrl-Break taken as DOS and the BIOS take it), then the end of interrupt.
void Keyboard::int9() {
    if (!queue_.empty()) {
        int key = queue_.front();
        queue_.pop_front();
        if (key == kBreak) {
            on_break_();
            bios_.ctrl_break();
        } else {
            uint16_t c = uint16_t(key & 0xFF);
            if (key & kExtendedKey) bios_.push_key(uint16_t(c << 8));  // 00h, then the scan code
            else bios_.push_key(uint16_t(scan_code(c) << 8 | c));
        }
    }
    bus_.out(0x20, 0x20);
    if (!queue_.empty()) {
        bus_.raise_irq(1);
        cpu_.want_interrupt();
    }
}

}  // namespace pcsim
