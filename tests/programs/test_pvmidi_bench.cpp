// Benchmark of PVMIDI.COM in pcsim (run by bench/pvmidi.bench): instruction
// counts of the timer interrupt and of loading, the latency from an event's
// interrupt to its first byte at the driver, memory and size. Every figure
// comes from pcsim's deterministic counts, not from host time.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/devices/dos/dos.h"
#include "sim/pcsim.h"
#include "tests/programs/test_pvmidi_smf.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPlayPeriodUs = 9944 * 1e6 / 1193182.0;
// What DOS offers the program at load in pcsim: from its PSP to the top of
// conventional memory.
constexpr uint32_t kOffered = uint32_t(pcsim::kMemTop - pcsim::kPspSeg) * 16;

fs::path dir;
std::string program;

pcsim::Result run(const std::vector<uint8_t>& file, double mips = 20, int driver_vector = 0x7B,
                  bool fast_forward = true) {
    std::ofstream(dir / "B.MID", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    pcsim::Config cfg;
    cfg.program = program;
    cfg.args = {"B.MID"};
    cfg.drive = dir.string();
    cfg.mips = mips;
    cfg.disk_kbs = 100000;
    cfg.driver_vector = driver_vector;
    cfg.fast_forward = fast_forward;
    return pcsim::run(cfg);
}

bool ok(const pcsim::Result& r, const char* what) {
    if (r.exit_code == 0 && r.violations.empty()) return true;
    std::fprintf(stderr, "pvmidi bench: %s: exit %d, end %s %s\n", what, r.exit_code.value_or(-1), r.end.c_str(),
                 r.fault.c_str());
    return false;
}

// One long note: the clock runs for about `seconds` with the given time base.
std::vector<uint8_t> one_note(int16_t division, uint32_t tempo, uint32_t ticks) {
    smf::track t;
    if (tempo) t.tempo(0, tempo);
    t.note(0, 0, 60, 64).note(ticks, 0, 60, 0).end();
    return smf::file(0, division, {t});
}

double per_interrupt(const pcsim::Result& r) {
    return r.interrupts.int8 ? double(r.interrupts.handler_instructions) / double(r.interrupts.int8) : 0;
}

std::vector<uint8_t> bulk_file(size_t bytes) {
    smf::track t;
    int i = 0;
    while (t.data.size() < bytes) t.msg(0, {0x90, uint8_t(i & 0x7F), uint8_t(i++ * 7 & 0x7F)});
    t.end();
    return smf::file(0, 96, {t});
}

uint64_t clock_start_us(const pcsim::Result& r) {
    for (size_t i = 0; i + 2 < r.pit.size(); i++)
        if (r.pit[i].port == 0x43 && r.pit[i].value == 0x36 && r.pit[i + 1].value == 0xD8) return r.pit[i + 2].t_us;
    return 0;
}

// Sixteen tracks of chords on shared ticks, the busiest case for one interrupt.
std::vector<smf::track> busy_tracks() {
    std::vector<smf::track> tracks(16);
    for (int c = 0; c < 16; c++) {
        auto& t = tracks[c];
        for (int bar = 0; bar < 24; bar++) {
            uint32_t gap = bar == 0 ? 0 : 12;
            for (int n = 0; n < 4; n++) t.note(n ? 0 : gap, uint8_t(c), uint8_t(36 + bar + 5 * n), 80);
            for (int n = 0; n < 4; n++) t.msg(n ? 0 : 6, {uint8_t(0x80 | c), uint8_t(36 + bar + 5 * n), 0});
        }
        t.end();
    }
    return tracks;
}

// Largest time from the interrupt at which an event falls due to its first
// byte at the driver, in microseconds; -1 when the stream is not as expected.
double worst_latency(double mips) {
    auto tracks = busy_tracks();
    auto r = run(smf::file(1, 96, tracks), mips);
    if (!ok(r, "latency")) return -1;
    auto events = smf::merged(tracks);
    auto due = smf::due_interrupts(events, 96);
    uint64_t t0 = clock_start_us(r);
    size_t at = 288;
    double worst = 0;
    for (size_t i = 0; i < events.size(); i++) {
        if (events[i].bytes.empty()) continue;
        if (at >= r.midi.size()) return -1;
        double late = double(r.midi[at].t_us) - (double(t0) + due[i] * kPlayPeriodUs);
        worst = std::max(worst, late);
        at += events[i].bytes.size();
    }
    return worst;
}

// What pcsim's driver double adds to the program's clock at each call, and
// is not the program's: the virtual time it charges for its service, in
// instructions, and its gate's own two instructions (`int 0FEh; retf`).
constexpr uint64_t kDoubleCallCharge = 50;
constexpr uint64_t kDoubleGateInstructions = 2;

// The program's own instructions from one message's status byte at the
// driver to the next one's, within the batch one interrupt sends: at 1 MIPS
// a microsecond is an instruction, less what the double adds for each of
// the calls between them. The median over every batch of the busy file,
// so that a timer interrupt inside a batch does not count.
double per_message() {
    auto r = run(smf::file(1, 96, busy_tracks()), 1);
    if (!ok(r, "per message")) return -1;
    std::vector<int64_t> gaps;
    uint64_t last = 0;
    size_t last_at = 0;
    bool have = false;
    for (size_t i = 0; i < r.midi.size(); i++) {
        const auto& b = r.midi[i];
        if (b.byte < 0x80) continue;
        uint64_t calls = i - last_at;
        if (have && b.t_us - last < 2000)
            gaps.push_back(int64_t(b.t_us - last) - int64_t(calls * (kDoubleCallCharge + kDoubleGateInstructions)));
        last = b.t_us;
        last_at = i;
        have = true;
    }
    if (gaps.empty()) return -1;
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return double(gaps[gaps.size() / 2]);
}

// The largest single track that loads, by bisection; what is left of the
// memory DOS offered is what the program uses besides the track's bytes.
uint32_t memory_beyond_tracks() {
    auto loads = [](uint32_t n) {
        std::vector<uint8_t> f = smf::file(0, 96, {});
        f.insert(f.end(), {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        f.resize(f.size() + n, 0);
        auto r = run(f, 200, 0);
        return r.exit_code == 0;
    };
    uint32_t lo = 1, hi = kOffered;  // lo loads, hi does not
    while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        (loads(mid) ? lo : hi) = mid;
    }
    return kOffered - lo;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUILD_DIR\n", argv[0]);
        return 2;
    }
    program = std::string(argv[1]) + "/PVMIDI.COM";
    dir = fs::temp_directory_path() / ("pvmidi_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    int status = 0;

    // No tick due: 16.7 s per tick; a tick at every interrupt: 1000 us per tick.
    auto idle = run(one_note(1, 0xFFFFFF, 1));
    auto busy = run(one_note(int16_t(0xE728), 0, 16000));
    if (!ok(idle, "interrupt, no tick") || !ok(busy, "interrupt, tick")) status = 1;
    std::printf("timer interrupt, no tick due: %.1f instructions (goal 40, over %llu interrupts)\n",
                per_interrupt(idle), (unsigned long long)idle.interrupts.int8);
    std::printf("timer interrupt, tick due: %.1f instructions (goal 80, over %llu interrupts)\n", per_interrupt(busy),
                (unsigned long long)busy.interrupts.int8);

    // The wait loop between two events, timer interrupts aside, per look
    // for a key: two runs that differ only in the length of the wait, with
    // no fast-forward so that every poll is made.
    auto wait_run = [](uint32_t ticks) { return run(one_note(96, 0, ticks), 20, 0x7B, false); };
    auto short_wait = wait_run(200), long_wait = wait_run(600);
    if (!ok(short_wait, "wait") || !ok(long_wait, "wait")) status = 1;
    auto foreground = [](const pcsim::Result& r) { return double(r.instructions - r.interrupts.handler_instructions); };
    double polls = double(long_wait.key_tests) - double(short_wait.key_tests);
    std::printf("wait loop: %.1f instructions a poll (goal 40, over %.0f polls)\n",
                polls > 0 ? (foreground(long_wait) - foreground(short_wait)) / polls : 0, polls);

    // Loading: the difference between two file sizes, without a driver so
    // that nothing plays.
    auto small = run(bulk_file(16 * 1024), 20, 0);
    auto large = run(bulk_file(256 * 1024), 20, 0);
    if (small.exit_code != 0 || large.exit_code != 0) status = 1;
    double per_byte = double(large.instructions - small.instructions) /
                      double(bulk_file(256 * 1024).size() - bulk_file(16 * 1024).size());
    std::printf("loading through mfread and the stream: %.1f instructions a byte (goal 16)\n", per_byte);

    for (double mips : {20.0, 4.0}) {
        double w = worst_latency(mips);
        if (w < 0) status = 1;
        std::printf("largest delay from an event's interrupt to its first byte at %g MIPS: %.0f us\n", mips, w);
    }

    double m = per_message();
    if (m < 0) status = 1;
    std::printf(
        "sending a batch: %.0f program instructions a MIDI message (goal <= 150; from one status byte at the "
        "driver to the next, median, at 1 MIPS, less the double's %llu-instruction charge and %llu gate "
        "instructions a call)\n",
        m, (unsigned long long)kDoubleCallCharge, (unsigned long long)kDoubleGateInstructions);

    uint32_t mem = memory_beyond_tracks();
    std::printf("conventional memory used beyond the track bytes: %u bytes, %.1f KB (goal 15 KB)\n", mem, mem / 1024.0);

    auto size = fs::file_size(program);
    std::printf("PVMIDI.COM: %llu bytes, %.2f KB (goal 8.5 KB)\n", (unsigned long long)size, size / 1024.0);
    fs::remove_all(dir);
    return status;
}
