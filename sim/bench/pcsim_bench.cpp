// pcsim's benchmark (./pv bench): host seconds per virtual minute of a
// program that waits on the timer, with idle fast-forward and without,
// emulated instructions per host second on busy loops, and on the MIDI
// player loading a large file with the emulator's store path as pcsim
// replaces it and as the library has it, side by side.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/emulator/store_path.h"
#include "sim/pcsim.h"

namespace {
struct Timed {
    pcsim::Result r;
    double s;
};

Timed timed(const pcsim::Config& cfg) {
    auto t0 = std::chrono::steady_clock::now();
    pcsim::Result r = pcsim::run(cfg);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {std::move(r), s};
}

pcsim::Config config(const std::string& dir, const char* name, const char* tail) {
    pcsim::Config c;
    c.program = dir + "/" + name;
    c.tail = tail;
    return c;
}

// A format-0 MIDI file of about `bytes` bytes of note events in one track.
std::vector<uint8_t> bulk_midi(size_t bytes) {
    std::vector<uint8_t> t;
    for (int i = 0; t.size() < bytes; i++) t.insert(t.end(), {0x00, 0x90, uint8_t(i & 0x7F), uint8_t(i * 7 & 0x7F)});
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int k = 3; k >= 0; k--) f.push_back(uint8_t(t.size() >> (8 * k)));
    f.insert(f.end(), t.begin(), t.end());
    return f;
}

// The MIDI player loading 580 KB, nearly all the memory it has (no driver:
// it ends once loaded), with the store path replaced and then as the
// library has it. Both runs must give the same trace.
int store_path_figure(const std::string& pvmidi) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "pcsim-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("pcsim_bench: mkdtemp");
        return 1;
    }
    fs::path dir = tmpl;
    auto file = bulk_midi(580 * 1024);
    std::ofstream(dir / "BIG.MID", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    pcsim::Config cfg;
    cfg.program = pvmidi;
    cfg.args = {"BIG.MID"};
    cfg.drive = dir.string();
    cfg.driver_vector = 0;
    cfg.disk_kbs = 100000;
    bool had = pcsim::store_path::fast();
    pcsim::store_path::set_fast(true);
    auto fast = timed(cfg);
    pcsim::store_path::set_fast(false);
    auto slow = timed(cfg);
    pcsim::store_path::set_fast(had);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (fast.r.end != "exit" || fast.r.to_json() != slow.r.to_json()) {
        std::fprintf(stderr, "pcsim_bench: PVMIDI.COM loading 580 KB: %s, traces %s\n", fast.r.end.c_str(),
                     fast.r.to_json() == slow.r.to_json() ? "equal" : "differ");
        return 1;
    }
    double m = double(fast.r.instructions) / 1e6;
    std::printf(
        "PVMIDI.COM loading 580 KB (%llu instructions, same trace both ways): %.1f million instructions a"
        " host s with the store path %s (goal >= 140), %.1f with the library's own: %.2f times as fast\n",
        (unsigned long long)fast.r.instructions, m / fast.s,
        pcsim::store_path::fast() ? "replaced"
                                  : "as the library has it (this build is not the one"
                                    " the replacement is for)",
        m / slow.s, slow.s / fast.s);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: pcsim_bench FIXTURE_DIR [PVMIDI.COM]\n");
        return 2;
    }
    std::string dir = argv[1];

    auto on = timed(config(dir, "WAITMIN.COM", ""));
    if (on.r.end != "exit") {
        std::fprintf(stderr, "pcsim_bench: WAITMIN.COM: %s\n", on.r.end.c_str());
        return 1;
    }
    std::printf("timer wait, fast-forward on:  %.4f host s per virtual minute (%llu instructions, %llu INT 8)\n",
                on.s * 60e6 / double(on.r.virtual_us), (unsigned long long)on.r.instructions,
                (unsigned long long)on.r.interrupts.int8);
    auto fast = timed(config(dir, "TIMER.COM", " m"));
    std::printf(
        "timer wait at 120 Hz with its own INT 8 handler, fast-forward on: %.4f host s per virtual minute"
        " (%llu INT 8)\n",
        fast.s * 60e6 / double(fast.r.virtual_us), (unsigned long long)fast.r.interrupts.int8);
    auto cfg = config(dir, "WAITMIN.COM", "");
    cfg.fast_forward = false;
    cfg.limit_ms = 5000;  // every poll runs: 5 virtual seconds, scaled to a minute
    auto off = timed(cfg);
    std::printf("timer wait, fast-forward off: %.2f host s per virtual minute (%.1f million instructions a host s)\n",
                off.s * 60e6 / double(off.r.virtual_us), double(off.r.instructions) / off.s / 1e6);
    double plain = 0;
    for (auto [tail, what] : {std::pair{" r", "registers only"}, std::pair{" s", "a store a pass "}}) {
        auto spin = timed(config(dir, "SPIN.COM", tail));
        if (!plain) plain = spin.s;
        std::printf("busy loop, %s: %.1f million instructions per host second (%llu in %.2f s)\n", what,
                    double(spin.r.instructions) / spin.s / 1e6, (unsigned long long)spin.r.instructions, spin.s);
    }
    auto exact_cfg = config(dir, "SPIN.COM", " r");
    exact_cfg.exact_interrupts = true;
    auto exact = timed(exact_cfg);
    std::printf(
        "busy loop, registers only, exact interrupts: %.1f million instructions per host second (%llu in"
        " %.2f s, %.2f times the time without)\n",
        double(exact.r.instructions) / exact.s / 1e6, (unsigned long long)exact.r.instructions, exact.s,
        exact.s / plain);
    return argc == 3 ? store_path_figure(argv[2]) : 0;
}
