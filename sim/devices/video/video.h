// Video as the programs use it: an 80x25 colour text screen in video
// memory at B800h that the program may write, and the BIOS video service
// INT 10h: 0Eh the teletype (written at the cursor, which moves on, the
// screen scrolling; also to the screen text of the trace and the front
// end's output), 0Fh the mode, 01h the cursor's shape, 02h and 03h its
// place. The text on the screen goes into the trace at the end.
#pragma once
#include <cstdint>

#include "sim/bus/bus.h"

namespace pcsim {

constexpr uint16_t kVideoSeg = 0xB800;
constexpr int kColumns = 80, kRows = 25;

class Video : public Device {
public:
    explicit Video(Bus& bus);
    void at_exit(Result& r) override;

private:
    void int10();
    void teletype(uint8_t c);
    void scroll();
    Bus& bus_;
};

}  // namespace pcsim
