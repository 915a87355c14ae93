#include "sim/devices/keyboard/keyboard.h"

#include <algorithm>

namespace pcsim {

Keyboard::Keyboard(Bus& bus, Bios& bios, std::function<void()> on_break)
    : bus_(bus),
      cpu_(bus.cpu()),
      bios_(bios),
      on_break_(std::move(on_break)),
      ev_(bus.events().add([this](uint64_t now) { scripted(now); })),
      keys_(bus.cfg().keys) {
    bus.serve(0x09, [this] { int9(); });
    bus.set_key_input([this](int key) { press(key); });
    std::stable_sort(keys_.begin(), keys_.end(), [](const KeyPress& a, const KeyPress& b) { return a.t_ms < b.t_ms; });
    if (!keys_.empty()) bus.events().set(ev_, keys_[0].t_ms * 1000000);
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
