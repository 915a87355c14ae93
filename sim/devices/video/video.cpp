#include "sim/devices/video/video.h"

#include <cstdio>
#include <string>

#include "sim/bus/bios_segment.h"
#include "sim/trace/kept.h"

namespace pcsim {

Video::Video(Bus& bus) : bus_(bus) {
    bus.serve(0x10, [this] {
        bus_.cpu().unsafe_check(0x10, false, false);
        bus_.cpu().activity();
        int10();
    });
}

void Video::int10() {
    uint16_t ax = bus_.cpu().reg(UC_X86_REG_AX);
    if ((ax >> 8) == 0x0E) {
        // The teletype writes to the page in BH; the screen shows page 0.
        if (bus_.cpu().reg(UC_X86_REG_BX) >> 8) return;
        std::string s(1, char(ax & 0xFF));
        bus_.cpu().spend(kCharCost);
        Result& r = bus_.result();
        if (keep_text(r.screen, r.screen_bytes, s) && r.texts.size() < kKeptEntries)
            r.texts.push_back({bus_.cpu().now_us(), 0, s});
        if (bus_.cfg().hooks.output) bus_.cfg().hooks.output(0, s);
        return;
    }
    char t[64];
    std::snprintf(t, sizeof t, "unsupported BIOS call INT 10h AH=%02Xh", ax >> 8);
    bus_.cpu().end_fault(t);
}

}  // namespace pcsim
