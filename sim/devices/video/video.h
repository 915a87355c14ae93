// Video as the programs use it: the BIOS teletype (INT 10h AH=0Eh) writes
// to the screen text of the trace and to the front end's output.
#pragma once
#include "sim/bus/bus.h"

namespace pcsim {

class Video : public Device {
public:
    explicit Video(Bus& bus);

private:
    void int10();
    Bus& bus_;
};

}  // namespace pcsim
