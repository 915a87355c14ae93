// The check every player test makes of the services a program asked for
// where DOS allows none (inside the driver's callback, its own timer
// handler or its critical-error handler).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>

#include "sim/pcsim.h"

inline void expect_no_unsafe_calls(const pcsim::Result& r) {
    if (r.unsafe_calls.empty()) return;
    const auto& u = r.unsafe_calls.front();
    char first[48];
    std::snprintf(first, sizeof first, "INT %02Xh AX=%04Xh at %04X:%04X", unsigned(u.vector), unsigned(u.ax),
                  unsigned(u.cs), unsigned(u.ip));
    ADD_FAILURE() << r.unsafe_call_count << " DOS or BIOS services asked where DOS allows none, the first " << first
                  << " (" << u.inside << ")";
}
