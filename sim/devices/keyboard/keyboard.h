// The keyboard: the key presses of the configuration at their virtual
// times and those a front end sends, the controller that holds them and
// raises IRQ1, and the BIOS INT 9 handler that takes one key from it into
// the BIOS buffer (or takes Ctrl-Break as DOS and the BIOS take it), and
// the BIOS keyboard service INT 16h: 00h waits for a key and takes it, 01h
// looks for one (ZF set when there is none), 02h the shift flags (the
// enhanced 10h, 11h and 12h alike).
#pragma once
#include <deque>
#include <functional>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/devices/bios/bios.h"

namespace pcsim {

class Keyboard : public Device {
public:
    // on_break: Ctrl-Break reached the handler (DOS sets its break flag).
    Keyboard(Bus& bus, Bios& bios, std::function<void()> on_break);
    // Keys may still come: pressed ones not yet taken, scripted ones, or a front end's.
    bool keys_to_come() const;

private:
    void press(int key);
    void scripted(uint64_t now_ns);
    void int9();
    void int16();

    Bus& bus_;
    Cpu& cpu_;
    Bios& bios_;
    std::function<void()> on_break_;
    EventId ev_;
    std::vector<KeyPress> keys_;
    size_t next_key_ = 0;
    std::deque<int> queue_;  // keys in the controller, not yet taken by INT 9
};

}  // namespace pcsim
