// PVMIDI.COM run in pcsim: messages and exit codes, the driver's calls and
// the bytes it receives, timing in virtual time, stops, large tracks, and
// the machine left as it was found.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/pcsim.h"
#include "tests/programs/test_pvmidi_smf.h"
#include "tests/programs/test_readme.h"
#include "tests/programs/test_unsafe_calls.h"

namespace fs = std::filesystem;

// The program name as the runtime gives it in argv[0].
#define PVMIDI_ARGV0 "C:\\PVMIDI.COM"

namespace {

constexpr double kTimerHz = 1193182.0;
constexpr double kPlayPeriodUs = 9944 * 1e6 / kTimerHz;  // about 8334
constexpr int kResetLen = 288;

std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

class Pvmidi : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (!isalnum(uint8_t(c))) c = '_';
        dir = fs::temp_directory_path() / ("pvmidi_" + name + "_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    pcsim::Config config(const std::vector<std::string>& args = {"T.MID"}) {
        pcsim::Config cfg;
        cfg.program = PV_BUILD_DIR "/PVMIDI.COM";
        cfg.args = args;
        cfg.drive = dir.string();
        return cfg;
    }

    pcsim::Result play(const std::vector<uint8_t>& file, pcsim::Config cfg) {
        write("T.MID", file);
        return pcsim::run(cfg);
    }
    pcsim::Result play(const std::vector<uint8_t>& file) { return play(file, config()); }
};

std::string linker_map() {
    std::ifstream in(PV_BUILD_DIR "/PVMIDI.map");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An address the linker map of PVMIDI.COM gives for a symbol.
uint32_t map_symbol(const std::string& name) {
    std::smatch m;
    std::string all = linker_map();
    if (!std::regex_search(all, m, std::regex("0x([0-9a-f]+) +" + name + " = "))) {
        ADD_FAILURE() << name << " is not in PVMIDI.map";
        return 0;
    }
    return uint32_t(std::stoul(m[1], nullptr, 16));
}

struct Stack {
    std::string name;
    uint32_t bottom, top, margin;
};
// The main stack and each interrupt entry's, from the map, with the bytes
// each must leave untouched.
std::vector<Stack> stacks() {
    std::vector<Stack> out{{"main", map_symbol("_main_stack"), map_symbol("_stack_top"), 256}};
    std::string all = linker_map();
    std::regex entry(R"(\.stack\.entry\.(\w+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))");
    for (std::sregex_iterator it(all.begin(), all.end(), entry), end; it != end; ++it) {
        uint32_t at = uint32_t(std::stoul((*it)[2], nullptr, 16)), size = uint32_t(std::stoul((*it)[3], nullptr, 16));
        out.push_back({(*it)[1], at, at + size, 16});
    }
    return out;
}

// The startup fills the stacks (the entries' and then the main one) with
// A5 5A; what is still there at the bottom of one was never reached. A run
// that goes deeper than a stack less a margin fails here, before it
// corrupts what lies below.
void expect_stack_headroom(const pcsim::Result& r) {
    static const std::vector<Stack> all = stacks();
    ASSERT_EQ(r.segment.size(), 0x10000u);
    ASSERT_EQ(all.size(), 3u) << "the main stack, the timer's and the Ctrl-Break entry's";
    for (const Stack& s : all) {
        ASSERT_LT(s.bottom, s.top);
        uint32_t untouched = 0;
        while (s.bottom + untouched < s.top &&
               r.segment[s.bottom + untouched] == ((s.bottom + untouched) % 2 ? 0x5A : 0xA5))
            untouched++;
        EXPECT_GE(untouched, s.margin) << "the " << s.name << " stack of " << s.top - s.bottom << " bytes went "
                                       << s.top - s.bottom - untouched << " deep";
    }
}

// A reader error ends the program at once, with exit code 1: what it had
// loaded it leaves for DOS to free, as DOS does at every exit.
bool reader_error(const pcsim::Result& r) {
    return r.exit_code == 1 && r.stdout_text.rfind(crlf("Reading MIDI file\nError: "), 0) == 0;
}

// What pcsim must find after every run. Every way out but a reader error
// gives back each DOS block the program took.
void expect_clean(const pcsim::Result& r) {
    expect_stack_headroom(r);
    EXPECT_EQ(r.end, "exit") << r.fault;
    EXPECT_TRUE(r.violations.empty()) << r.violations.size() << " writes outside the program";
    EXPECT_TRUE(r.at_exit.vectors_changed.empty());
    EXPECT_EQ(r.at_exit.pit_divisor, 65536u);
    EXPECT_EQ(r.at_exit.open_files, 0);
    EXPECT_EQ(r.at_exit.keys_left, 0);
    EXPECT_EQ(r.at_exit.dos_blocks, 0);
    if (!reader_error(r))
        EXPECT_EQ(r.at_exit.held_blocks, 0) << r.at_exit.held_paras << " paragraphs in them, not given back";
    // The timer handler runs inside the foreground's DOS calls: it may ask DOS nothing.
    expect_no_unsafe_calls(r);
    expect_es_kept(r);
}

std::vector<uint8_t> midi_bytes(const pcsim::Result& r) {
    std::vector<uint8_t> out;
    for (const auto& m : r.midi) out.push_back(m.byte);
    return out;
}

// The driver's calls with each run of function 16 folded: "16x288".
std::vector<std::string> call_outline(const pcsim::Result& r) {
    std::vector<std::string> out;
    size_t run = 0;
    auto flush = [&] {
        if (run) out.push_back("16x" + std::to_string(run));
        run = 0;
    };
    for (const auto& c : r.driver_calls) {
        if (c.fn == 16) {
            run++;
            continue;
        }
        flush();
        out.push_back(std::to_string(c.fn));
    }
    flush();
    return out;
}

// Two tracks of a short format 1 file, with running status, every kind of
// channel message, a system-exclusive and a text event the player skips.
std::vector<smf::track> two_tracks() {
    smf::track a, b;
    a.msg(0, {0xC0, 5}).note(0, 0, 60, 100).msg(0, {0x90, 64, 100}, true);
    a.msg(24, {0x80, 60, 0}).msg(0, {0x80, 64, 0}, true);
    a.data.insert(a.data.end(), {0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7});  // skipped
    a.msg(10, {0xE0, 0x00, 0x40}).msg(5, {0xD0, 0x33}).end(1);
    b.data.insert(b.data.end(), {0x00, 0xFF, 0x01, 0x02, 'h', 'i'});  // text, skipped
    b.msg(0, {0xBF, 7, 90}).msg(12, {0xAF, 60, 20}).msg(0, {0x9F, 61, 0}).end(30);
    return {a, b};
}

std::vector<uint8_t> expected_stream(const std::vector<smf::track>& tracks) {
    std::vector<uint8_t> out = smf::reset_bytes();
    for (const auto& e : smf::merged(tracks)) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    auto reset = smf::reset_bytes();
    out.insert(out.end(), reset.begin(), reset.end());
    return out;
}

const std::string kNormalOut = crlf("Reading MIDI file\nPalvoren is now loading instrument patches\nNow playing\n");

// ---- messages and exit codes -------------------------------------------------

TEST_F(Pvmidi, FailureTable) {
    std::vector<uint8_t> good = smf::file(1, 96, two_tracks());
    std::vector<uint8_t> cut(good.begin(), good.begin() + 30);  // inside the first track
    // Longer than one read of the stream, so that a second read comes inside the track.
    smf::track big;
    for (int i = 0; i < 3000; i++) big.note(0, 0, uint8_t(i & 0x7F), 64);
    std::vector<uint8_t> long_file = smf::file(0, 96, {big.end()});
    std::vector<uint8_t> other_chunk = smf::file(0, 96, {});
    other_chunk.insert(other_chunk.end(), {'X', 'F', 'I', 'H', 0, 0, 0, 0});
    std::vector<uint8_t> riff{'R', 'I', 'F', 'F', 0, 0, 0, 0};
    // A track longer than any memory.
    std::vector<uint8_t> huge_track = smf::file(0, 96, {});
    huge_track.insert(huge_track.end(), {'M', 'T', 'r', 'k', 0x80, 0, 0, 0});
    const std::string reading = "Reading MIDI file\n";

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<uint8_t> file;
        bool dosmem;
        int read_n;  // the Nth DOS read fails
        int driver_vector;
        std::string out, err;
        int exit;
        int critical_n = 0;  // the Nth DOS read meets a disk error (INT 24h)
    };
    const std::string usage = "usage: " PVMIDI_ARGV0 " filename.mid\n";
    const std::string read_error = reading + "Error: Read error, midi file not read whole\n\n";
    std::vector<Case> cases = {
        {"no argument", {}, good, false, 0, 0x7B, "", usage, 0},
        {"two arguments", {"T.MID", "U.MID"}, good, false, 0, 0x7B, "", usage, 0},
        {"missing file",
         {"NONE.MID"},
         good,
         false,
         0,
         0x7B,
         "",
         PVMIDI_ARGV0 ": unable to open file NONE.MID for reading.\n",
         1},
        {"no memory for the reader",
         {"T.MID"},
         good,
         true,
         0,
         0x7B,
         "Error: Couldn't initialize midi library - out of memory\n\n\n",
         "",
         1},
        {"not a MIDI file",
         {"T.MID"},
         riff,
         false,
         0,
         0x7B,
         reading + "Error: Expecting MThd, corrupt midi file?\n\n",
         "",
         1},
        {"cut inside a track",
         {"T.MID"},
         cut,
         false,
         0,
         0x7B,
         reading + "Error: EOF reached, corrupt midi file\n\n",
         "",
         1},
        {"other chunk type",
         {"T.MID"},
         other_chunk,
         false,
         0,
         0x7B,
         reading + "Error: Expecting MTrk, corrupt midi file?\n\n",
         "",
         1},
        // A read error is no end of the file, at a chunk tag or inside a track.
        {"read error at the header tag", {"T.MID"}, good, false, 1, 0x7B, read_error, "", 1},
        {"read error inside a track", {"T.MID"}, long_file, false, 2, 0x7B, read_error, "", 1},
        // A disk error is answered "fail": the same message, not DOS's abort.
        {"disk error at the header tag", {"T.MID"}, good, false, 0, 0x7B, read_error, "", 1, 1},
        {"disk error inside a track", {"T.MID"}, long_file, false, 0, 0x7B, read_error, "", 1, 2},
        {"no memory for a track",
         {"T.MID"},
         huge_track,
         false,
         0,
         0x7B,
         reading + "Error: Out of memory - read_track()\n\n",
         "",
         1},
        {"driver missing", {"T.MID"}, good, false, 0, 0, reading + "Couldn't find Palvoren\n", "", 0},
        {"normal end",
         {"T.MID"},
         good,
         false,
         0,
         0x7B,
         reading + "Palvoren is now loading instrument patches\nNow playing\n",
         "",
         0},
    };
    // Every line the runs print, in the README's words.
    std::set<std::string> printed;
    auto note_lines = [&](const std::string& text) {
        std::string t = std::regex_replace(text, std::regex(R"(C:\\PVMIDI\.COM)"), "PROGRAM");
        t = std::regex_replace(t, std::regex("NONE\\.MID"), "FILE");
        std::istringstream lines(t);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) printed.insert(line);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("T.MID", c.file);
        auto cfg = config(c.args);
        cfg.faults.dosmem = c.dosmem;
        cfg.faults.read_n = c.read_n;
        cfg.faults.critical_n = c.critical_n;
        cfg.driver_vector = c.driver_vector;
        // A key waiting from the start: whichever way the program ends, it
        // takes it, so it never reaches the shell (expect_clean).
        cfg.keys = {{0, 'k'}};
        auto r = pcsim::run(cfg);
        EXPECT_FALSE(r.critical_exit);
        EXPECT_EQ(r.exit_code, c.exit);
        EXPECT_EQ(r.stdout_text, crlf(c.out));
        EXPECT_EQ(r.stderr_text, crlf(c.err));
        note_lines(r.stdout_text);
        note_lines(r.stderr_text);
        bool plays = c.exit == 0 && c.driver_vector && !c.args.empty() && c.args.size() == 1;
        expect_clean(r);
        EXPECT_EQ(r.driver_calls.empty(), !plays);
        EXPECT_EQ(r.pit.empty(), !plays) << "the timer is touched only to play";
    }
    // The README's table lists every line and no other.
    EXPECT_EQ(readme_table_texts("What it prints", 1), printed);
}

// ---- the driver's calls ------------------------------------------------------

TEST_F(Pvmidi, DriverSeesPatchLoadingEventsAndEndInOrder) {
    auto tracks = two_tracks();
    std::vector<std::vector<uint8_t>> scanned;
    auto cfg = config();
    cfg.hooks.track_scan = [&](uint64_t, const std::vector<uint8_t>& t) { scanned.push_back(t); };
    auto r = play(smf::file(1, 96, tracks), cfg);

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, kNormalOut);
    expect_clean(r);
    auto expected = expected_stream(tracks);
    size_t events = expected.size() - 2 * kResetLen;
    std::vector<std::string> outline = {"26", "18",     "16x288", "10", "10", "14", "16x" + std::to_string(events),
                                        "18", "16x288", "27"};
    EXPECT_EQ(call_outline(r), outline);
    EXPECT_EQ(midi_bytes(r), expected);

    // The file is closed, and the loading message out, before the driver
    // hears of the patches: the trace's DOS calls and texts in time order.
    uint64_t f26 = 0;
    for (const auto& c : r.driver_calls)
        if (c.fn == 26 && !f26) f26 = c.t_us;
    ASSERT_GT(f26, 0u);
    std::optional<uint16_t> handle;
    uint64_t closed = 0;
    for (const auto& c : r.dos_calls) {
        if (c.ax >> 8 == 0x3D && !c.carry) handle = c.out_ax;
        if (c.ax >> 8 == 0x3E && handle && c.bx == *handle) closed = c.t_us;
    }
    ASSERT_TRUE(handle) << "no file opened";
    EXPECT_GT(closed, 0u) << "the file was never closed";
    EXPECT_LT(closed, f26) << "the file was still open as the patches loaded";
    uint64_t loading_text = 0;
    for (const auto& t : r.texts)
        if (t.text.find("Palvoren is now loading instrument patches") != std::string::npos) loading_text = t.t_us;
    EXPECT_GT(loading_text, 0u);
    EXPECT_LT(loading_text, f26) << "the loading message came after function 26";

    // Function 10 gets each track's bytes, in file order, with BX:DX = length.
    ASSERT_EQ(scanned.size(), 2u);
    int seen = 0;
    for (const auto& c : r.driver_calls) {
        if (c.fn != 10) continue;
        const auto& t = tracks[seen].data;
        EXPECT_EQ((uint32_t(c.bx) << 16) | c.dx, t.size());
        EXPECT_EQ(scanned[seen], t);
        seen++;
    }
}

TEST_F(Pvmidi, FileWithoutTracksStillLoadsPatches) {
    auto r = play(smf::file(0, 96, {}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(call_outline(r), (std::vector<std::string>{"26", "18", "16x288", "14", "18", "16x288", "27"}));
    expect_clean(r);
}

TEST_F(Pvmidi, DiscoveryTakesTheFirstSignedVector) {
    auto file = smf::file(0, 96, {smf::track{}.note(0, 0, 60, 64).end(10)});
    // Signed segments behind 0x7A and 0x7C, whichever holds the double's
    // own entry: every call goes to the entry of 0x7A. The first and the
    // last vector searched are found alone (0 = no other).
    for (auto [driver, extra] :
         {std::pair{0x7A, 0x7C}, std::pair{0x7C, 0x7A}, std::pair{0x78, 0}, std::pair{0x7F, 0}}) {
        SCOPED_TRACE(driver);
        auto cfg = config();
        cfg.driver_vector = driver;
        if (extra) cfg.extra_signed_vectors = {extra};
        // A segment with all of the signature but its last byte, first.
        if (driver > 0x78) cfg.near_miss_vectors = {0x78};
        auto r = play(file, cfg);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.stdout_text, kNormalOut);
        ASSERT_FALSE(r.driver_calls.empty());
        EXPECT_EQ(r.driver_calls.front().fn, 26);
        for (const auto& c : r.driver_calls)
            ASSERT_EQ(c.vector, std::min(driver, extra ? extra : 0xFF)) << "function " << c.fn;
        expect_clean(r);
    }
}

// ---- timing ------------------------------------------------------------------

// Start of the clock: the time of the last PIT write of the start sequence.
uint64_t clock_start_us(const pcsim::Result& r) {
    for (size_t i = 0; i + 2 < r.pit.size(); i++)
        if (r.pit[i].port == 0x43 && r.pit[i].value == 0x36 && r.pit[i + 1].value == 0xD8 && r.pit[i + 2].value == 0x26)
            return r.pit[i + 2].t_us;
    ADD_FAILURE() << "the timer was never sped up";
    return 0;
}

// The rate sped up and put back, and around it the INT 8 vector: ours set
// before the first PIT write, the old one back after the last, so no
// interrupt at the fast rate ever reaches the system's handler directly.
void expect_pit_programming(const pcsim::Result& r) {
    std::vector<std::pair<int, int>> writes;
    for (const auto& w : r.pit) writes.push_back({w.port, w.value});
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{
                          {0x43, 0x36}, {0x40, 0xD8}, {0x40, 0x26}, {0x43, 0x36}, {0x40, 0}, {0x40, 0}}));
    std::vector<pcsim::VectorSet> int8;
    for (const auto& v : r.vector_sets)
        if (v.vector == 8) int8.push_back(v);
    ASSERT_EQ(int8.size(), 2u);
    EXPECT_EQ(int8[0].pit_writes, 0u) << "INT 8 hooked after the rate was sped up";
    EXPECT_EQ(int8[0].seg, 0x0400);
    EXPECT_EQ(int8[1].pit_writes, 6u) << "INT 8 put back before the rate";
    EXPECT_EQ(int8[1].seg, 0xF000);
}

// Each event's first byte reaches the driver after the interrupt at which
// the tick count first reaches the event's time, and before the next one.
void expect_events_on_time(const pcsim::Result& r, const std::vector<smf::track>& tracks, int16_t division) {
    auto events = smf::merged(tracks);
    auto due = smf::due_interrupts(events, division);
    uint64_t t0 = clock_start_us(r);
    size_t at = kResetLen;
    int checked = 0;
    for (size_t i = 0; i < events.size(); i++) {
        if (events[i].bytes.empty()) continue;
        ASSERT_LT(at, r.midi.size());
        double from = t0 + due[i] * kPlayPeriodUs;
        double upto = from + kPlayPeriodUs;
        double t = double(r.midi[at].t_us);
        EXPECT_TRUE(t >= from - 1 && t < upto)
            << "event " << i << " at tick " << events[i].time << ": due after interrupt " << due[i] << " (" << from
            << " us), sent at " << t << " us";
        at += events[i].bytes.size();
        checked++;
    }
    EXPECT_GT(checked, 0);
}

TEST_F(Pvmidi, EventsLeaveAtTheirInterrupt) {
    struct Case {
        const char* what;
        int16_t division;
        std::vector<smf::track> tracks;
    };
    smf::track plain, tempos, smpte, late;
    for (int i = 0; i < 40; i++) plain.note(i % 3 ? 1 : 7, 0, uint8_t(40 + i), 64);
    plain.end();
    // 500000/96 = 5208 us per tick until the first tempo (the file format's
    // 120 beats a minute), then 400000/96 = 4166 and 1000000/96 = 10416.
    tempos.note(5, 1, 60, 64).note(20, 1, 61, 64).tempo(3, 400000).note(0, 1, 62, 64);
    for (int i = 0; i < 20; i++) tempos.note(13, 1, uint8_t(63 + i), 64);
    tempos.tempo(1, 1000000).note(2, 1, 90, 64).note(31, 1, 91, 64).end();
    // Time code: 0xE728 is 25 frames of 40 ticks, 1000 us per tick; its tempo
    // events change nothing.
    for (int i = 0; i < 30; i++) smpte.note(i * 3 % 17, 2, uint8_t(30 + i), 64);
    smpte.tempo(0, 100000).note(50, 2, 99, 1).end();
    late.note(200, 3, 10, 10).note(0, 3, 11, 11).end();
    // Tempo 0 gives 1 us per tick, 8334 ticks an interrupt.
    smf::track zero = smf::track{}.note(0, 4, 1, 1).tempo(10, 0).note(5000, 4, 2, 2).note(20000, 4, 3, 3).end();
    // 8334 us per tick, one interrupt's worth: the sum reaches it exactly
    // and counts nothing, so ticks come two at a time.
    smf::track even = smf::track{}.tempo(0, 8334 * 96);
    for (int i = 0; i < 12; i++) even.note(1, 5, uint8_t(50 + i), 64);
    even.end();
    std::vector<Case> cases = {
        {"no tempo events", 96, {plain}},
        {"no tempo events, division 480", 480, {plain}},
        {"no tempo events, division 19200", 19200, {plain}},
        {"8334 us per tick", 96, {even}},
        {"tempo changes", 96, {tempos}},
        {"two tracks", 96, {plain, late}},
        {"time code 0xE728", int16_t(0xE728), {smpte}},
        {"time code 0xE250", int16_t(0xE250), {smpte}},
        // 30 drop-frame counts as 29 whole frames a second.
        {"time code 0xE328", int16_t(0xE328), {smpte}},
        // Bit 7 of the low byte is no part of the ticks a frame: 0xA8 counts as 40.
        {"time code 0xE7A8", int16_t(0xE7A8), {smpte}},
        {"tempo 0", 96, {zero}},
        // No time base at all: the tempo stays at 4800 us per tick.
        {"division 0", 0, {tempos}},
        {"time code with 0 ticks a frame", int16_t(0xE700), {tempos}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = play(smf::file(1, c.division, c.tracks));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(midi_bytes(r), expected_stream(c.tracks));
        expect_pit_programming(r);
        expect_events_on_time(r, c.tracks, c.division);
        expect_clean(r);
    }
}

// Data bytes after a meta or system-exclusive event use the channel status
// before it; data bytes above 127 reach the driver as 127. A track whose
// first event is a data byte ends there, and the others play.
TEST_F(Pvmidi, RunningStatusOutlivesMetaEventsAndDataBytesStayBelow128) {
    smf::track t, u;
    t.note(0, 0, 60, 100)
        .raw(0, {0xFF, 0x01, 0x00})  // an empty text event
        .raw(10, {62, 100}, {0x90, 62, 100})
        .raw(0, {0xF0, 0x02, 0x7E, 0xF7})
        .raw(5, {64, 0}, {0x90, 64, 0})
        .raw(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})
        .raw(5, {65, 90}, {0x90, 65, 90})
        .raw(5, {0x91, 0x3C, 0xCC}, {0x91, 0x3C, 0x7F})
        .raw(0, {0x91, 0x80, 0x10}, {0x91, 0x7F, 0x10})  // a key of 80h
        .raw(0, {0xB1, 0x07, 0xFF}, {0xB1, 0x07, 0x7F})
        .raw(1, {0xE2, 0x80, 0xFF}, {0xE2, 0x7F, 0x7F})
        .raw(0, {0xC3, 0x90}, {0xC3, 0x7F})
        .end(1);
    u.raw(0, {0xFF, 0x03, 0x01, 'x'}).raw(0, {0x3C, 0x40}).raw(1, {0x92, 70, 70}).end(1);
    std::vector<smf::track> tracks{t, u};
    auto r = play(smf::file(1, 96, tracks));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(midi_bytes(r), expected_stream(tracks));
    expect_clean(r);
}

// Tempos swapping between 1 and 65536 us a tick on a very slow CPU, with
// interrupts at the instruction: the timer's handler divides by
// us_per_tick at any moment, so it must never see one word of the old
// value and one of the new (which can be 0).
TEST_F(Pvmidi, TempoChangesAreWholeToTheTimer) {
    smf::track t;
    for (int i = 0; i < 150; i++) t.tempo(0, 96).note(1, 0, 60, 64).tempo(0, 65536 * 96).note(1, 0, 61, 64);
    t.end();
    auto cfg = config();
    cfg.mips = 0.02;
    cfg.exact_interrupts = true;
    auto r = play(smf::file(0, 96, {t}), cfg);
    EXPECT_EQ(r.exit_code, 0) << r.end << " " << r.fault;
    EXPECT_EQ(midi_bytes(r), expected_stream({t}));
    expect_clean(r);
}

// ---- stops -------------------------------------------------------------------

// A file of a minute: one note per 100 ticks of 5208 us.
std::vector<uint8_t> minute_file() {
    smf::track t;
    for (int i = 0; i < 125; i++) t.note(100, 0, uint8_t(30 + i % 60), 64);
    t.end();
    return smf::file(0, 96, {t});
}

TEST_F(Pvmidi, StopsEndPlayingInOrder) {
    // A big second track makes reading take a while at 200 KB/s.
    smf::track bulk;
    for (int i = 0; i < 20000; i++) bulk.note(0, 5, uint8_t(i & 0x7F), 0);
    bulk.end();
    smf::track tune;
    for (int i = 0; i < 125; i++) tune.note(100, 0, uint8_t(30 + i % 60), 64);
    tune.end();
    auto file = smf::file(1, 96, {tune, bulk});

    struct Case {
        const char* what;
        int key;
        uint64_t t_ms;
        bool plays;  // events reach the driver before the stop
    };
    std::vector<Case> cases = {
        {"key during playback", 'x', 0, true},
        {"Ctrl-Break during reading", pcsim::kBreak, 20, false},
        // The first wait, for tick 0 (the bulk track's notes), looks at
        // the keyboard before the time: nothing plays.
        {"key during reading", 'x', 20, false},
        {"Ctrl-Break during patch loading", pcsim::kBreak, 0, false},
        {"Ctrl-Break during playback", pcsim::kBreak, 0, true},
    };
    // Find the phases on a run without keys.
    auto cfg = config();
    cfg.disk_kbs = 200;
    auto free_run = play(file, cfg);
    ASSERT_EQ(free_run.exit_code, 0);
    uint64_t scan_us = 0, loading_us = 0;
    for (const auto& c : free_run.driver_calls) {
        if (c.fn == 10 && !scan_us) scan_us = c.t_us;
        if (c.fn == 14) loading_us = c.t_us;
    }
    uint64_t start_us = clock_start_us(free_run);
    ASSERT_GT(scan_us, 20000u) << "reading was too quick to stop during it";
    ASSERT_GT(start_us, loading_us + 100000) << "the patches loaded too quickly to stop during it";
    cases[0].t_ms = start_us / 1000 + 3000;
    cases[3].t_ms = (loading_us + (start_us - loading_us) / 2) / 1000;
    cases[4].t_ms = start_us / 1000 + 3000;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto kc = cfg;
        // Ctrl-Break alone must stop; after a key, a second one right behind
        // it: every key is taken before the end.
        kc.keys = {{c.t_ms, c.key}};
        if (c.key != pcsim::kBreak) kc.keys.push_back({c.t_ms, 'y'});
        auto r = pcsim::run(kc);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_FALSE(r.break_exit) << "Ctrl-Break ended the program instead of playing";
        EXPECT_EQ(r.stdout_text, kNormalOut);
        expect_clean(r);
        expect_pit_programming(r);
        auto outline = call_outline(r);
        ASSERT_GE(outline.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(outline.end() - 3, outline.end()),
                  (std::vector<std::string>{"18", "16x288", "27"}));
        // Nothing after the stop but the reset; nothing at all when the
        // stop came before playing.
        auto bytes = midi_bytes(r);
        ASSERT_GE(bytes.size(), 2u * kResetLen) << "the resets at the start and the end";
        size_t events = bytes.size() - 2 * kResetLen;
        if (c.plays) {
            EXPECT_GT(events, 0u);
            EXPECT_LT(events, midi_bytes(free_run).size() - 2 * kResetLen);
            for (size_t i = kResetLen; i < bytes.size() - kResetLen; i++)
                EXPECT_LE(r.midi[i].t_us, c.t_ms * 1000 + 2 * uint64_t(kPlayPeriodUs));
        } else {
            EXPECT_EQ(events, 0u);
        }
        EXPECT_EQ(r.at_exit.keys_left, 0);
    }
}

// A Ctrl-Break while the file is read is noticed in the reads themselves,
// not only in the console calls of playing: when reading then fails, the
// break is still the program's and is not left in the keyboard buffer for
// the shell.
TEST_F(Pvmidi, CtrlBreakDuringReadingIsTakenWhenReadingFails) {
    smf::track bulk;
    for (int i = 0; i < 20000; i++) bulk.note(0, 5, uint8_t(i & 0x7F), 0);
    auto file = smf::file(0, 96, {bulk.end()});
    file.resize(file.size() - 100);
    auto cfg = config();
    cfg.disk_kbs = 200;
    cfg.keys = {{100, pcsim::kBreak}};
    auto r = play(file, cfg);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(r.break_exit);
    EXPECT_EQ(r.stdout_text, crlf("Reading MIDI file\nError: EOF reached, corrupt midi file\n\n"));
    EXPECT_GT(r.virtual_us, 200000u) << "reading was too quick for the break to come during it";
    expect_clean(r);
}

// An empty track chunk ends at once, wherever it stands; the others play
// and only they are handed to the driver's scan.
TEST_F(Pvmidi, EmptyTrackChunksEndAtOnceAndTheOthersPlay) {
    auto tracks = two_tracks();
    std::vector<smf::track> with_empty = {smf::track{}, tracks[0], smf::track{}, tracks[1], smf::track{}};
    std::vector<std::vector<uint8_t>> scanned;
    auto cfg = config();
    cfg.hooks.track_scan = [&](uint64_t, const std::vector<uint8_t>& t) { scanned.push_back(t); };
    auto r = play(smf::file(1, 96, with_empty), cfg);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, kNormalOut);
    EXPECT_EQ(midi_bytes(r), expected_stream(tracks));
    EXPECT_EQ(scanned, (std::vector<std::vector<uint8_t>>{tracks[0].data, tracks[1].data}));
    expect_clean(r);
}

// The user's BREAK setting is the same after the run, however it ends.
TEST_F(Pvmidi, BreakSettingIsPutBackOnEveryWayOut) {
    auto good = smf::file(0, 96, {smf::track{}.note(0, 0, 60, 64).note(500, 0, 60, 0).end()});
    std::vector<uint8_t> corrupt{'M', 'T', 'h', 'd', 0, 0};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<uint8_t> file;
        std::vector<pcsim::KeyPress> keys;
        int read_n;
        int exit;
        int critical_n = 0;
    };
    std::vector<Case> cases = {
        {"normal end", {"T.MID"}, good, {}, 0, 0},
        {"stopped by a key", {"T.MID"}, good, {{500, 'x'}}, 0, 0},
        {"stopped by Ctrl-Break", {"T.MID"}, good, {{500, pcsim::kBreak}}, 0, 0},
        {"usage error", {}, good, {}, 0, 0},
        {"reader error", {"T.MID"}, corrupt, {}, 0, 1},
        {"read error", {"T.MID"}, good, {}, 1, 1},
        {"disk error", {"T.MID"}, good, {}, 0, 1, 1},
    };
    for (bool break_on : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (break_on ? ", BREAK ON" : ", BREAK OFF"));
            write("T.MID", c.file);
            auto cfg = config(c.args);
            cfg.break_on = break_on;
            cfg.keys = c.keys;
            cfg.faults.read_n = c.read_n;
            cfg.faults.critical_n = c.critical_n;
            auto r = pcsim::run(cfg);
            EXPECT_EQ(r.exit_code, c.exit);
            EXPECT_FALSE(r.break_exit);
            EXPECT_FALSE(r.critical_exit);
            EXPECT_EQ(r.at_exit.break_on, break_on);
            expect_clean(r);
        }
}

// ---- large tracks ------------------------------------------------------------

TEST_F(Pvmidi, TrackOver64KPlaysInFileOrder) {
    // 200 KB of notes in one track; keys and velocities vary so that any
    // byte out of place across a 64 KB boundary shows.
    smf::track t;
    int i = 0;
    while (t.data.size() < 200 * 1024) {
        t.msg(i % 50 == 49 ? 1 : 0, {uint8_t(0x90 | (i & 15)), uint8_t(i & 0x7F), uint8_t((i >> 7) & 0x7F)});
        i++;
    }
    t.end();
    std::vector<uint8_t> scanned;
    auto cfg = config();
    cfg.hooks.track_scan = [&](uint64_t, const std::vector<uint8_t>& b) { scanned = b; };
    // More bytes than the run's record keeps: every one through the hook.
    std::vector<uint8_t> got;
    cfg.hooks.midi = [&](uint64_t, uint8_t b) { got.push_back(b); };
    auto r = play(smf::file(0, 96, {t}), cfg);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, kNormalOut);
    EXPECT_TRUE(scanned == t.data) << "function 10 saw other bytes than the track's";
    EXPECT_GT(r.midi_count, r.midi.size());
    auto want = expected_stream({t});
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); k++) ASSERT_EQ(got[k], want[k]) << "byte " << k << " of " << got.size();
    expect_clean(r);
}

// ---- the time of day ---------------------------------------------------------

TEST_F(Pvmidi, TimeOfDayKeepsTheStandardRate) {
    auto r = play(minute_file());
    EXPECT_EQ(r.exit_code, 0);
    expect_clean(r);
    // 125 x 100 ticks of 5208 us is over a minute of play; the whole run at the
    // standard rate of 18.2065 per second.
    double expected = r.virtual_us * kTimerHz / 65536.0 / 1e6;
    EXPECT_GT(r.virtual_us, 60000000u);
    // Up to a tick's phase is lost as the clock starts and as it stops.
    EXPECT_NEAR(double(r.at_exit.bios_ticks), expected, 2.0);
}

}  // namespace

// The fuzz corpus through the real program: every input ends by exit, with
// code 0 (played, or stopped by the key) or 1 (refused by the reader), and
// leaves the machine as it found it.
TEST_F(Pvmidi, FuzzCorpusRunsCleanOnDos) {
    int runs = 0;
    for (const auto& e : fs::directory_iterator(fs::path(PV_SOURCE_DIR) / "tests/fuzz/corpus")) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto cfg = config();
        cfg.keys = {{2000, 'q'}};
        cfg.limit_ms = 30000;
        auto r = play(bytes, cfg);
        SCOPED_TRACE(e.path().filename().string());
        ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.end << " " << r.fault;
        expect_clean(r);
        runs++;
    }
    EXPECT_GT(runs, 50);
}

// Many tracks with much data: the track records stay next to the program
// while the data blocks fill memory from the top, so none of them runs out
// of room before memory itself does.
TEST_F(Pvmidi, ManyLargeTracksLoad) {
    std::vector<smf::track> tracks(300);
    for (size_t k = 0; k < tracks.size(); k++) {
        for (int i = 0; i < 100; i++) tracks[k].note(i == 0 ? uint32_t(k) : 1, uint8_t(k & 15), uint8_t(i), 64);
        tracks[k].end();
    }
    auto r = play(smf::file(1, 96, tracks));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, kNormalOut);
    int scans = 0;
    for (auto& c : r.driver_calls) scans += c.fn == 10;
    EXPECT_EQ(scans, 300);
    EXPECT_EQ(midi_bytes(r), expected_stream(tracks));
    expect_clean(r);
}

// The track records fill what is left of the program's 64 KB segment; a
// file with more tracks than that holds is refused in the reader's words.
TEST_F(Pvmidi, TrackRecordsFillTheSegment) {
    // README.md says about 1,630.
    for (auto [count, plays] : {std::pair{1600, true}, std::pair{1680, false}}) {
        SCOPED_TRACE(count);
        std::vector<smf::track> tracks(static_cast<size_t>(count));
        for (size_t k = 0; k < tracks.size(); k++) tracks[k].note(uint32_t(k % 7), uint8_t(k & 15), 60, 64).end(1);
        auto r = play(smf::file(1, 96, tracks));
        if (plays) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.stdout_text, kNormalOut);
            EXPECT_EQ(midi_bytes(r), expected_stream(tracks));
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.stdout_text, crlf("Reading MIDI file\nError: Out of memory - read_track()\n\n"));
        }
        expect_clean(r);
    }
}
