// pcsim's benchmark (./pv bench): host seconds per virtual minute of a
// program that waits on the timer, with idle fast-forward and without, and
// emulated instructions per host second on busy loops.
#include <chrono>
#include <cstdio>
#include <string>

#include "sim/pcsim.h"

namespace {
// Keeps a result together with the host seconds it took, so a ratio is formed from a single run.
struct Timed { pcsim::Result r; double s; };

// The steady clock can't be set back, so the difference is never negative. The span covers the
// whole of pcsim::run, with any setup it does, not just the emulated instructions.
Timed timed(const pcsim::Config& cfg) {
    auto t0 = std::chrono::steady_clock::now();
    pcsim::Result r = pcsim::run(cfg);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {std::move(r), s};
}

// The tail is stored as given, so a caller that passes a switch supplies the leading space too, as
// in " m".
pcsim::Config config(const std::string& dir, const char* name, const char* tail) {
    pcsim::Config c;
    c.program = dir + "/" + name;
    c.tail = tail;
    return c;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) { std::fprintf(stderr, "usage: pcsim_bench FIXTURE_DIR\n"); return 2; }
    std::string dir = argv[1];

    auto on = timed(config(dir, "WAITMIN.COM", ""));
    // The figure below stands for a program that waited to its own end, so a run that stopped for
    // another reason is reported and not scaled.
    if (on.r.end != "exit") { std::fprintf(stderr, "pcsim_bench: WAITMIN.COM: %s\n", on.r.end.c_str()); return 1; }
    // 60e6 is the microseconds in a minute: 0.5 host seconds for 30,000,000 virtual microseconds
    // print as 1.0.
    std::printf("timer wait, fast-forward on:  %.4f host s per virtual minute (%llu instructions, %llu INT 8)\n",
                on.s * 60e6 / double(on.r.virtual_us), (unsigned long long)on.r.instructions,
                (unsigned long long)on.r.interrupts.int8);
    auto fast = timed(config(dir, "TIMER.COM", " m"));
    std::printf("timer wait at 120 Hz with its own INT 8 handler, fast-forward on: %.4f host s per virtual minute"
                " (%llu INT 8)\n",
                fast.s * 60e6 / double(fast.r.virtual_us), (unsigned long long)fast.r.interrupts.int8);
    // The same program as in the first run, so the two lines compare. Dividing by the virtual time
    // reached evens out the shorter run: 2 host seconds for 5,000,000 virtual microseconds scale
    // to 24.
    auto cfg = config(dir, "WAITMIN.COM", "");
    cfg.fast_forward = false;
    cfg.limit_ms = 5000;  // every poll runs: 5 virtual seconds, scaled to a minute
    auto off = timed(cfg);
    std::printf("timer wait, fast-forward off: %.2f host s per virtual minute (%.1f million instructions a host s)\n",
                off.s * 60e6 / double(off.r.virtual_us), double(off.r.instructions) / off.s / 1e6);
    for (auto [tail, what] : {std::pair{" r", "registers only"}, std::pair{" s", "a store a pass "}}) {
        auto spin = timed(config(dir, "SPIN.COM", tail));
        std::printf("busy loop, %s: %.1f million instructions per host second (%llu in %.2f s)\n", what,
                    double(spin.r.instructions) / spin.s / 1e6, (unsigned long long)spin.r.instructions, spin.s);
    }
    return 0;
}
