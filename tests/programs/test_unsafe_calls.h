// The check every player test makes of the services a program asked for
// where DOS allows none (inside the driver's callback, its own timer
// handler or its critical-error handler).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>

#include "sim/pcsim.h"

// g++'s code takes ES = DS = the program's segment: whatever the program
// called before (the driver puts back no ES), ES is that again by the time
// the program asks DOS for anything (but 49h and 4Ah, which take a block
// in ES).
inline void expect_es_kept(const pcsim::Result& r, uint16_t program_seg = 0x0400) {
    for (const auto& c : r.dos_calls)
        if (c.cs == program_seg && c.es != program_seg && c.ax >> 8 != 0x49 && c.ax >> 8 != 0x4A) {
            char at[64];
            std::snprintf(at, sizeof at, "INT 21h AX=%04Xh at %04X:%04X with ES=%04Xh", unsigned(c.ax), unsigned(c.cs),
                          unsigned(c.ip), unsigned(c.es));
            ADD_FAILURE() << at << " at " << c.t_us << " us";
            return;
        }
}

inline void expect_no_unsafe_calls(const pcsim::Result& r) {
    if (r.unsafe_calls.empty()) return;
    const auto& u = r.unsafe_calls.front();
    char first[48];
    std::snprintf(first, sizeof first, "INT %02Xh AX=%04Xh at %04X:%04X", unsigned(u.vector), unsigned(u.ax),
                  unsigned(u.cs), unsigned(u.ip));
    ADD_FAILURE() << r.unsafe_call_count << " DOS or BIOS services asked where DOS allows none, the first " << first
                  << " (" << u.inside << ")";
}
