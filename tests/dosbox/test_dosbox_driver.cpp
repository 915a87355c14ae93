// Both players with a driver, on DOSBox's own DOS, BIOS, PIC and PIT: the
// resident double DRVDBL.COM logs what they ask of it, and each case is
// compared with the same file and keys in pcsim. After every case the
// things only a real DOS shows are checked too: the DOS clock kept time,
// the timer is back at 18.2 Hz, the vectors are as they were, no key is
// left and every allocation was given back.
//
// Each case runs in a DOSBox of its own, all at once, before the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../programs/test_pvmidi_smf.h"
#include "../programs/test_pvwav_util.h"
#include "dosbox_conf.h"
#include "dosbox_midi.h"
#include "drvlog.h"
#include "pcsim.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

struct Key {
    uint32_t ms;
    int ascii;
};

struct Case {
    const char* name;
    const char* program;  // PVMIDI.COM, PVWAV.COM, or BADCLK.COM (the broken copy)
    const char* file;     // the DOS name of the input
    std::function<Bytes()> make;
    std::vector<Key> keys;
    int exit_code;
    bool stopped;       // a key ends it early
    bool broken_clock;  // the broken copy: the clock checks must fail
    int vector = 0x7B;  // where the driver sits
};

// ---- inputs ----

Bytes slurp_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One track of notes every 40 ticks for about 5 s: long enough to be stopped.
Bytes long_mid() {
    smf::track t;
    t.tempo(0, 480000);
    for (int i = 0; i < 60; ++i)
        t.note(i ? 20 : 0, 2, uint8_t(50 + i % 24), 90).msg(20, {0x82, uint8_t(50 + i % 24), 0});
    t.end(0);
    return smf::file(0, 96, {t});
}

// 25 frames of 40 ticks: 1000 us a tick whatever the tempo events say.
Bytes timecode_mid() {
    int16_t division = int16_t(0xE728);
    smf::track t;
    t.tempo(0, 250000);
    for (int i = 0; i < 10; ++i) t.note(i ? 125 : 0, 3, uint8_t(64 + i), 70).note(125, 3, uint8_t(64 + i), 0);
    t.tempo(0, 900000).note(100, 3, 80, 60).note(100, 3, 80, 0).end(0);
    return smf::file(0, division, {t});
}

// A track chunk that claims more bytes than the file holds.
Bytes corrupt_mid() {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 40, 0, 0x90, 60};
}

Bytes wav(uint16_t channels, uint16_t bits, uint32_t rate, double seconds, uint32_t seed) {
    pvwav_test::Wav w;
    w.channels = channels;
    w.bits = bits;
    w.rate = rate;
    size_t frame = channels * (bits / 8);
    w.data = pvwav_test::pattern(size_t(rate * seconds) * frame, seed);
    return w.bytes();
}

// The sample bytes of a WAV this file made (the data chunk follows a
// 16-byte format block).
Bytes wav_data(const Bytes& file) { return Bytes(file.begin() + 44, file.end()); }

// The BIOS keyboard word DOS would see for a key.
uint16_t bios_word(int ascii) {
    static const std::map<int, uint8_t> scan = {{27, 0x01},  {' ', 0x39}, {'P', 0x19}, {'p', 0x19},
                                                {',', 0x33}, {'<', 0x33}, {'.', 0x34}, {'>', 0x34}};
    return uint16_t(scan.at(ascii) << 8 | ascii);
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"midi_multitrack", "PVMIDI.COM", "MULTI.MID", multitrack_mid, {}, 0, false, false},
        {"midi_tune",
         "PVMIDI.COM",
         "TUNE.MID",
         [] { return slurp_bytes(fs::path(PV_SOURCE_DIR) / "examples/tune.mid"); },
         {},
         0,
         false,
         false},
        {"midi_key", "PVMIDI.COM", "LONG.MID", long_mid, {{1500, ' '}}, 0, true, false},
        {"midi_timecode", "PVMIDI.COM", "SMPTE.MID", timecode_mid, {}, 0, false, false, 0x78},
        {"midi_reader_error", "PVMIDI.COM", "BAD.MID", corrupt_mid, {}, 1, false, false},
        {"wav_8bit_stereo", "PVWAV.COM", "ST8.WAV", [] { return wav(2, 8, 11025, 2.5, 1); }, {}, 0, false, false},
        {"wav_16bit_mono", "PVWAV.COM", "M16.WAV", [] { return wav(1, 16, 11025, 2.5, 2); }, {}, 0, false, false, 0x7F},
        {"wav_esc", "PVWAV.COM", "ESC.WAV", [] { return wav(1, 8, 11025, 4.0, 3); }, {{1500, 27}}, 0, true, false},
        {"wav_keys",
         "PVWAV.COM",
         "KEYS.WAV",
         [] { return wav(1, 8, 11025, 3.0, 4); },
         {{300, ','}, {500, '.'}, {700, '<'}, {900, '>'}, {1100, 'P'}, {1600, 'p'}, {1800, ','}},
         0,
         false,
         false},
        {"broken_clock_chain", "BADCLK.COM", "MULTI.MID", multitrack_mid, {}, 0, false, true},
    };
    return all;
}

// ---- the broken copy ----

// PVMIDI with its INT 8 handler chaining the old handler at every
// interrupt. The handler adds the divisor (9944) to a 16-bit count and
// chains on the carry: the conditional jump after that add is made to
// chain always (a jump over the chain becomes NOPs, a jump to it a JMP).
std::string make_broken(const fs::path& from, const fs::path& to) {
    Bytes b = slurp_bytes(from);
    std::vector<std::pair<size_t, size_t>> sites;  // the add's end, the jump
    for (size_t i = 0; i + 2 < b.size(); ++i) {
        if (b[i + 1] != 0xD8 || b[i + 2] != 0x26) continue;
        // add ax,imm16 / add r16,imm16 / add word [disp16],imm16
        bool add = b[i] == 0x05 || (i >= 1 && b[i - 1] == 0x81 && (b[i] & 0xF8) == 0xC0);
        if (i >= 3 && b[i - 3] == 0x81 && b[i - 2] == 0x06) add = true;
        if (!add || (i >= 1 && b[i - 1] == 0x66) || (i >= 2 && b[i - 2] == 0x66)) continue;
        for (size_t j = i + 3; j < i + 16 && j + 1 < b.size(); ++j)
            if (b[j] == 0x72 || b[j] == 0x73 || (b[j] == 0x0F && (b[j + 1] == 0x82 || b[j + 1] == 0x83))) {
                sites.push_back({i + 3, j});
                break;
            }
    }
    if (sites.size() != 1)
        return std::to_string(sites.size()) + " places in PVMIDI add 9944 and jump on the carry, want 1";
    size_t j = sites[0].second;
    bool near_jump = b[j] == 0x0F;
    uint8_t cc = near_jump ? b[j + 1] : b[j];
    if (cc == 0x73 || cc == 0x83) {  // over the chain unless it carried
        std::fill_n(b.begin() + long(j), near_jump ? 4 : 2, uint8_t(0x90));
    } else if (near_jump) {  // to the chain when it carried
        b[j] = 0x90;
        b[j + 1] = 0xE9;
    } else {
        b[j] = 0xEB;
    }
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return "";
}

// ---- DOSBox ----

std::string batch(const Case& c) {
    std::ostringstream b;
    char drv[32];
    std::snprintf(drv, sizeof drv, "DRVDBL %02X > NUL\r\n", c.vector);
    b << "@echo off\r\n" << drv << "DRVCTL A";
    for (const Key& k : c.keys) {
        char item[32];
        std::snprintf(item, sizeof item, " %u:%04X", k.ms, bios_word(k.ascii));
        b << item;
    }
    b << "\r\n" << c.program << " " << c.file << " > OUT.TXT\r\n";
    // DOSBox's shell truncates a redirection even when its IF is false, so
    // the exit code is reached by GOTO.
    for (int k = 9; k >= 0; --k) b << "if errorlevel " << k << " goto r" << k << "\r\n";
    for (int k = 0; k <= 9; ++k) b << ":r" << k << "\r\necho " << k << " > CODE.TXT\r\ngoto done\r\n";
    b << ":done\r\nDRVCTL D LOG.BIN\r\n";
    return b.str();
}

struct DosRun {
    std::string why_not;  // empty when DOSBox ran the case to its end
    int exit_code = -1;
    std::string out;
    drvlog::Log log;
};

DosRun run_dosbox(const fs::path& dir) {
    DosRun d;
    std::string cmd = "cd '" + dir.string() + "' && HOME='" + (dir / "home").string() +
                      "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 45 dosbox -conf dosbox.conf"
                      " -noconsole >dosbox.log 2>&1";
    int rc = std::system(cmd.c_str());
    fs::path c = dir / "c";
    if (rc != 0) {
        Bytes log = slurp_bytes(dir / "dosbox.log");
        d.why_not = "dosbox failed (" + std::to_string(rc) + "): " + std::string(log.begin(), log.end());
        return d;
    }
    Bytes code = slurp_bytes(c / "CODE.TXT");
    Bytes logbin = slurp_bytes(c / "LOG.BIN");
    if (code.empty() || logbin.empty()) {
        d.why_not = "DOSBox did not finish the batch file";
        return d;
    }
    d.exit_code = std::atoi(std::string(code.begin(), code.end()).c_str());
    Bytes out = slurp_bytes(c / "OUT.TXT");
    d.out.assign(out.begin(), out.end());
    d.log = drvlog::parse(logbin);
    return d;
}

// ---- the two sides in one shape ----

struct Trace {
    std::vector<std::string> calls;  // voice numbers and card addresses mapped, runs of 16 collapsed
    std::vector<uint8_t> midi;
    std::vector<double> midi_ms;
    std::vector<std::string> callbacks;  // reason:result
    std::vector<std::string> merged;     // calls but 16 and callbacks, in the order they happened
    uint64_t played = 0;
    uint32_t played_fnv = 0;
};

struct Mapper {
    std::map<uint32_t, std::string> voices, cards;
    std::string voice(uint32_t v) {
        auto it = voices.find(v);
        return it == voices.end() ? "v?" + std::to_string(v) : it->second;
    }
    std::string card(uint32_t a) {
        auto it = cards.find(a);
        return it == cards.end() ? "a?" + std::to_string(a) : it->second;
    }
};

struct CallIn {
    uint16_t fn, bx, cx, dx, es;
    uint16_t out_ax, out_dx;
    const uint8_t* record;  // function 0
    uint32_t track_fnv;     // function 10
};

std::string describe(const CallIn& c, Mapper& m) {
    char t[200];
    uint32_t bxdx = uint32_t(c.bx) << 16 | c.dx;
    switch (c.fn) {
    case 0: {
        auto w = [&](int o) { return unsigned(c.record[o] | c.record[o + 1] << 8); };
        auto d = [&](int o) { return uint32_t(w(o) | w(o + 2) << 16); };
        bool segs = w(2) == c.es && w(6) == c.es && w(26) == c.es;
        std::string voice = "-1";
        if (c.out_ax != 0xFFFF) {
            voice = "v" + std::to_string(m.voices.size());
            m.voices[c.out_ax] = voice;
        }
        std::snprintf(t, sizeof t,
                      "0 data=%04X len=%u work=%04X card=%s pan=%u vol=%u rate=%u prio=%u type=%u cb=%04X%s -> %s",
                      w(0), d(8), w(4), m.card(d(12)).c_str(), c.record[16], w(17), w(19), w(21), c.record[23], w(24),
                      segs ? "" : " (segment not the caller's)", voice.c_str());
        return t;
    }
    case 2:
    case 3: std::snprintf(t, sizeof t, "%u %s %u", c.fn, m.voice(c.cx).c_str(), c.bx); return t;
    case 5:
    case 6:
    case 7: std::snprintf(t, sizeof t, "%u %s", c.fn, m.voice(c.cx).c_str()); return t;
    case 10: std::snprintf(t, sizeof t, "10 len=%u fnv=%08X", bxdx, c.track_fnv); return t;
    case 19: {
        uint32_t a = uint32_t(c.out_dx) << 16 | c.out_ax;
        std::string name = a ? "a" + std::to_string(m.cards.size()) : "0";
        if (a) m.cards[a] = name;
        std::snprintf(t, sizeof t, "19 %u -> %s", bxdx, name.c_str());
        return t;
    }
    case 20: return "20 " + m.card(bxdx);
    default: return std::to_string(c.fn);
    }
}

void add_call(Trace& tr, const std::string& text, bool midi) {
    if (midi) {
        if (!tr.calls.empty() && tr.calls.back().rfind("16 x", 0) == 0)
            tr.calls.back() = "16 x" + std::to_string(std::stoul(tr.calls.back().substr(4)) + 1);
        else tr.calls.push_back("16 x1");
        return;
    }
    tr.calls.push_back(text);
    tr.merged.push_back(text);
}

std::string cb_text(unsigned reason, unsigned result) {
    return "r" + std::to_string(reason) + ":" + std::to_string(result);
}

Trace from_dos(const drvlog::Log& log) {
    Trace tr;
    Mapper m;
    for (const auto& e : log.order) {
        if (e.kind == drvlog::Event::kMidi) {
            const auto& b = log.midi[e.index];
            tr.midi.push_back(b.byte());
            tr.midi_ms.push_back(b.t * 1000.0 / drvlog::kRtcHz);
            add_call(tr, "", true);
        } else if (e.kind == drvlog::Event::kCall) {
            const auto& c = log.calls[e.index];
            add_call(tr, describe({c.ax, c.bx, c.cx, c.dx, c.es, c.out_ax, c.out_dx, c.record.data(), c.extra}, m),
                     false);
        } else {
            const auto& k = log.callbacks[e.index];
            std::string s = cb_text(k.reason, k.result);
            if (m.voice(k.voice) != "v" + std::to_string(m.voices.size() - 1)) s += " voice " + m.voice(k.voice);
            tr.callbacks.push_back(s);
            tr.merged.push_back(s);
        }
    }
    tr.played = log.sum.played;
    tr.played_fnv = log.sum.played_fnv;
    return tr;
}

struct SimRun {
    pcsim::Result r;
    std::vector<uint32_t> track_fnv;
    uint64_t played = 0;
    uint32_t played_fnv = 0x811C9DC5u;
};

SimRun run_pcsim(const Case& c, const fs::path& drive, bool with_keys) {
    SimRun s;
    pcsim::Config cfg;
    cfg.program = (drive / c.program).string();
    cfg.drive = drive.string();
    cfg.args = {c.file};
    cfg.limit_ms = 60000;
    cfg.driver_vector = c.vector;
    if (with_keys)
        for (const Key& k : c.keys) cfg.keys.push_back({k.ms, k.ascii});
    cfg.hooks.track_scan = [&](uint64_t, const std::vector<uint8_t>& t) {
        s.track_fnv.push_back(drvlog::fnv1a(t.data(), t.size()));
    };
    cfg.hooks.pcm = [&](uint64_t, const uint8_t* p, size_t n, unsigned, unsigned, unsigned, unsigned, unsigned) {
        s.played += n;
        s.played_fnv = drvlog::fnv1a(p, n, s.played_fnv);
    };
    s.r = pcsim::run(cfg);
    return s;
}

Trace from_sim(const SimRun& s) {
    Trace tr;
    Mapper m;
    size_t scan = 0, k = 0;
    const auto& calls = s.r.driver_calls;
    const auto& cbs = s.r.callbacks;
    for (size_t i = 0; i <= calls.size(); ++i) {
        // callbacks that came before this call
        while (k < cbs.size() && (i == calls.size() || cbs[k].t_us < calls[i].t_us)) {
            std::string t = cb_text(unsigned(cbs[k].reason), unsigned(cbs[k].result));
            if (m.voice(uint32_t(cbs[k].voice)) != "v" + std::to_string(m.voices.size() - 1))
                t += " voice " + m.voice(uint32_t(cbs[k].voice));
            tr.callbacks.push_back(t);
            tr.merged.push_back(t);
            ++k;
        }
        if (i == calls.size()) break;
        const auto& c = calls[i];
        if (c.fn == 16) {
            tr.midi.push_back(uint8_t(c.cx));
            tr.midi_ms.push_back(double(c.t_us) / 1000.0);
            add_call(tr, "", true);
            continue;
        }
        uint8_t rec[28] = {};
        for (size_t j = 0; j + 1 < c.record.size() && j / 2 < 28; j += 2)
            rec[j / 2] = uint8_t(std::stoul(c.record.substr(j, 2), nullptr, 16));
        uint32_t fnv = c.fn == 10 && scan < s.track_fnv.size() ? s.track_fnv[scan++] : 0;
        add_call(
            tr,
            describe({uint16_t(c.fn), c.bx, c.cx, c.dx, c.es, c.out_ax.value_or(0), c.out_dx.value_or(0), rec, fnv}, m),
            false);
    }
    tr.played = s.played;
    tr.played_fnv = s.played_fnv;
    return tr;
}

// ---- checks that return what is wrong, "" when nothing ----

constexpr double kTimerPeriodMs = 9944 / 1193.182;
constexpr double kBiosHz = 1193182.0 / 65536.0;

std::string dos_clock(const drvlog::Summary& s) {
    double secs = double(s.rtc_now - s.rtc_arm) / drvlog::kRtcHz;
    double ticks = double(int64_t(s.bios_now) - int64_t(s.bios_arm));
    if (ticks < 0) ticks += 0x1800B0;  // past midnight
    double want = secs * kBiosHz;
    if (std::fabs(ticks - want) <= 2.0) return "";
    char t[160];
    std::snprintf(t, sizeof t, "BIOS clock went %.0f ticks in %.3f s of RTC time, want %.1f", ticks, secs, want);
    return t;
}

std::string sim_clock(const pcsim::Result& r) {
    double want = double(r.virtual_us) / 1e6 * kBiosHz;
    if (std::fabs(double(r.at_exit.bios_ticks) - want) <= 2.0) return "";
    char t[160];
    std::snprintf(t, sizeof t, "BIOS clock went %u ticks in %.3f s, want %.1f", r.at_exit.bios_ticks,
                  double(r.virtual_us) / 1e6, want);
    return t;
}

// What a real DOS shows after the case, besides the clock. A program that
// ends through a reader error may leave its blocks for DOS to free.
std::string dos_leftovers(const drvlog::Log& log, bool frees_all) {
    const drvlog::Summary& s = log.sum;
    std::ostringstream o;
    if (!log.error.empty()) o << "log: " << log.error << "; ";
    if (s.overflow) o << "the log ran out of room; ";
    if (s.pit_max < 60000) o << "timer not back at 18.2 Hz (largest count " << s.pit_max << "); ";
    for (int v = 0; v < 256; ++v)
        if (s.changed(v)) o << "vector " << std::hex << v << std::dec << " changed; ";
    if (s.kb_head != s.kb_tail) o << "keys left in the BIOS buffer; ";
    if (s.keys_left) o << s.keys_left << " scheduled keys never went in; ";
    if (s.free_arm != s.free_now)
        o << "free DOS memory " << s.free_arm << " paragraphs before, " << s.free_now << " after; ";
    // the companion's arming call ends first, then the player
    if (s.exits != 2) o << s.exits << " program ends seen, want 2; ";
    if (frees_all && s.exit_blocks)
        o << "the player ended holding " << s.exit_blocks << " DOS blocks (" << s.exit_paras << " paragraphs); ";
    if (s.card_live || s.card_bad || s.card_allocs != s.card_frees)
        o << "card memory: " << s.card_allocs << " handed out, " << s.card_frees << " taken back, " << s.card_bad
          << " unknown frees; ";
    if (s.null_callback) o << "function 0 with a null callback; ";
    static const char* const broken[] = {"DS changed",
                                         "BP changed",
                                         "SI changed",
                                         "DI changed",
                                         "SS changed",
                                         "SP changed",
                                         "out-parameters written answering 0",
                                         "a DOS or BIOS service asked for",
                                         "a register's high half changed"};
    size_t broke = 0;
    for (const auto& k : log.callbacks) {
        if (!k.broke) continue;
        if (!broke++) {
            o << "callback (reason " << k.reason << ") broke the convention:";
            for (int bit = 0; bit < 9; ++bit)
                if (k.broke >> bit & 1) o << " " << broken[bit] << ";";
        }
    }
    if (broke) o << " (" << broke << " callbacks in all); ";
    size_t wide =
        size_t(std::count_if(log.midi.begin(), log.midi.end(), [](const drvlog::MidiByte& m) { return m.cx > 255; }));
    if (wide) o << wide << " MIDI bytes with CX above 255; ";
    return o.str();
}

// The same in pcsim, which counts what DRVDBL counts: the blocks held at
// the end, and services asked inside the callback.
std::string sim_leftovers(const pcsim::Result& r, bool frees_all) {
    std::ostringstream o;
    if (r.end != "exit") o << "ended by " << r.end << " " << r.fault << "; ";
    if (r.violation_count) o << r.violation_count << " writes outside the program; ";
    if (r.at_exit.pit_divisor != 65536) o << "timer divisor " << r.at_exit.pit_divisor << " at exit; ";
    for (int v : r.at_exit.vectors_changed) o << "vector " << std::hex << v << std::dec << " changed; ";
    if (r.at_exit.keys_left) o << r.at_exit.keys_left << " keys left; ";
    if (r.at_exit.dos_blocks) o << r.at_exit.dos_blocks << " DOS blocks left; ";
    if (r.at_exit.open_files) o << r.at_exit.open_files << " files open; ";
    if (frees_all && r.at_exit.held_blocks)
        o << "the player ended holding " << r.at_exit.held_blocks << " DOS blocks (" << r.at_exit.held_paras
          << " paragraphs); ";
    if (r.unsafe_call_count) o << r.unsafe_call_count << " DOS or BIOS services asked at interrupt time; ";
    return o.str();
}

// Each MIDI byte's time from the first event that waited for an interrupt
// (events due at tick 0 leave at a moment that depends on the CPU's speed):
// the worst difference between the two, over the first n bytes of play.
// The first bytes are the reset before the timer starts.
const size_t kReset = smf::reset_bytes().size();

double worst_time_gap(const Trace& dos, const Trace& sim, size_t n) {
    const size_t first = kReset;
    if (n <= first + 1) return 0;
    size_t ref = first;
    while (ref < n && sim.midi_ms[ref] - sim.midi_ms[first] < 2.0) ++ref;
    if (ref >= n) return 0;
    double worst = 0;
    for (size_t i = ref; i < n; ++i) {
        double d = (dos.midi_ms[i] - dos.midi_ms[ref]) - (sim.midi_ms[i] - sim.midi_ms[ref]);
        worst = std::max(worst, std::fabs(d));
    }
    return worst;
}

// ---- the suite ----

struct Outcome {
    DosRun dos;
    SimRun sim;
    SimRun full;  // stopped cases: the same run without keys
    std::string setup_error;
};

class DosboxDriver : public ::testing::TestWithParam<size_t> {
protected:
    static fs::path dir_;
    static std::vector<Outcome> out_;
    static std::string why_not_;

    static void SetUpTestSuite() {
        if (std::system("command -v dosbox >/dev/null 2>&1") != 0) {
            why_not_ = "dosbox is not installed";
            return;
        }
        std::string tmpl = (fs::temp_directory_path() / "pv-dosbox-driver-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            why_not_ = "cannot make " + tmpl;
            return;
        }
        dir_ = tmpl;
        const auto& all = cases();
        out_.assign(all.size(), {});
        std::vector<std::future<DosRun>> runs;
        for (size_t i = 0; i < all.size(); ++i) {
            const Case& c = all[i];
            fs::path d = dir_ / c.name, drive = d / "c";
            fs::create_directories(drive);
            fs::create_directories(d / "home");
            for (const char* p : {"DRVDBL.COM", "DRVCTL.COM"}) fs::copy_file(fs::path(DRVDBL_DIR) / p, drive / p);
            for (const char* p : {"PVWAV.COM", "PVMIDI.COM"}) fs::copy_file(fs::path(PV_BUILD_DIR) / p, drive / p);
            if (std::string(c.program) == "BADCLK.COM")
                out_[i].setup_error = make_broken(drive / "PVMIDI.COM", drive / "BADCLK.COM");
            Bytes input = c.make();
            std::ofstream(drive / c.file, std::ios::binary)
                .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
            std::ofstream(drive / "RUN.BAT", std::ios::binary) << batch(c);
            std::ofstream(d / "dosbox.conf") << dosbox_conf(drive);
            runs.push_back(std::async(std::launch::async, run_dosbox, d));
        }
        // pcsim meanwhile, on copies of the same drive (DOSBox writes into its own)
        for (size_t i = 0; i < all.size(); ++i) {
            const Case& c = all[i];
            fs::path sim = dir_ / c.name / "sim";
            fs::create_directories(sim);
            for (auto& f : fs::directory_iterator(dir_ / c.name / "c"))
                if (f.path().filename() != "RUN.BAT") fs::copy_file(f.path(), sim / f.path().filename());
            out_[i].sim = run_pcsim(c, sim, true);
            if (c.stopped) out_[i].full = run_pcsim(c, sim, false);
        }
        for (size_t i = 0; i < all.size(); ++i) out_[i].dos = runs[i].get();
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
};
fs::path DosboxDriver::dir_;
std::vector<Outcome> DosboxDriver::out_;
std::string DosboxDriver::why_not_;

// Stopped runs: what came before the stop is a prefix of the full run, and
// after function 7 only reason-2 calls and one reason 0 follow.
void expect_stopped_voice(const Trace& t, const Trace& full, const Bytes& data, const char* side) {
    SCOPED_TRACE(side);
    auto stop = std::find(t.merged.begin(), t.merged.end(), "7 v0");
    ASSERT_NE(stop, t.merged.end()) << "no function 7";
    std::vector<std::string> before, after;
    for (auto it = t.merged.begin(); it != stop; ++it)
        if ((*it)[0] == 'r') before.push_back(*it);
    for (auto it = stop + 1; it != t.merged.end(); ++it)
        if ((*it)[0] == 'r') after.push_back(*it);
    ASSERT_LE(before.size(), full.callbacks.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), full.callbacks.begin())) << "callbacks before the stop";
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "r0:0");
    for (size_t i = 0; i + 1 < after.size(); ++i) EXPECT_EQ(after[i], "r2:0") << "callback " << i << " after the stop";
    ASSERT_LE(t.played, data.size());
    EXPECT_LT(t.played, data.size()) << "the stop did not cut the sound";
    EXPECT_EQ(t.played_fnv, drvlog::fnv1a(data.data(), size_t(t.played))) << "not a prefix of the data";
}

// The play bytes between the two resets, which a key cuts short.
Bytes play_segment(const Trace& t) {
    if (t.midi.size() < 2 * kReset) return {};
    return Bytes(t.midi.begin() + long(kReset), t.midi.end() - long(kReset));
}

TEST_P(DosboxDriver, SameAsPcsim) {
    // dosbox is one of the project's packages: not running it is a failure.
    ASSERT_TRUE(why_not_.empty()) << why_not_;
    const Case& c = cases()[GetParam()];
    const Outcome& o = out_[GetParam()];
    ASSERT_EQ(o.setup_error, "");
    ASSERT_EQ(o.dos.why_not, "");
    const drvlog::Log& log = o.dos.log;
    Trace dos = from_dos(log), sim = from_sim(o.sim);

    EXPECT_EQ(o.dos.exit_code, c.exit_code);
    EXPECT_EQ(o.sim.r.exit_code.value_or(-1), o.dos.exit_code) << o.sim.r.end << " " << o.sim.r.fault;
    EXPECT_EQ(o.sim.r.stdout_text, o.dos.out);

    EXPECT_EQ(log.sum.vector, c.vector) << "the double is not where it was asked to go";
    EXPECT_EQ(dos_leftovers(log, c.exit_code == 0), "");
    EXPECT_EQ(sim_leftovers(o.sim.r, c.exit_code == 0), "");
    if (c.broken_clock) {
        EXPECT_NE(dos_clock(log.sum), "") << "the broken copy kept the DOS clock";
        EXPECT_NE(sim_clock(o.sim.r), "") << "the broken copy kept pcsim's clock";
    } else {
        EXPECT_EQ(dos_clock(log.sum), "");
        EXPECT_EQ(sim_clock(o.sim.r), "");
    }

    std::string prog = c.program;
    // DRVDBG=1 in the environment prints both sides in outline, to look into a difference.
    if (getenv("DRVDBG")) {
        printf("calls %zu/%zu midi %zu/%zu cbs %zu/%zu played %llu/%llu fnv %08X/%08X\n", dos.calls.size(),
               sim.calls.size(), dos.midi.size(), sim.midi.size(), dos.callbacks.size(), sim.callbacks.size(),
               (unsigned long long)dos.played, (unsigned long long)sim.played, dos.played_fnv, sim.played_fnv);
        printf("clock dos: rtc %u bios %u | sim %llu us bios %u | pit %u reads %u free %u\n",
               log.sum.rtc_now - log.sum.rtc_arm, log.sum.bios_now - log.sum.bios_arm,
               (unsigned long long)o.sim.r.virtual_us, o.sim.r.at_exit.bios_ticks, log.sum.pit_max, log.sum.pit_reads,
               log.sum.free_now);
        printf("exits %u holding %u blocks, %u paragraphs\n", log.sum.exits, log.sum.exit_blocks, log.sum.exit_paras);
        for (auto& x : dos.calls) printf(" D %s\n", x.c_str());
        for (auto& x : dos.merged) printf(" M %s\n", x.c_str());
        if (dos.midi.size() == sim.midi.size()) printf("gap %.3f\n", worst_time_gap(dos, sim, dos.midi.size()));
        printf("dos out [%s]\n", o.dos.out.c_str());
    }
    if (!c.stopped) {
        EXPECT_EQ(dos.calls, sim.calls);
        EXPECT_EQ(dos.midi, sim.midi);
        EXPECT_EQ(dos.callbacks, sim.callbacks);
        EXPECT_EQ(dos.played, sim.played);
        EXPECT_EQ(dos.played_fnv, sim.played_fnv);
        if (dos.midi.size() == sim.midi.size())
            EXPECT_LE(worst_time_gap(dos, sim, dos.midi.size()), kTimerPeriodMs + 1.0);
        return;
    }
    Trace full = from_sim(o.full);
    if (prog == "PVWAV.COM") {
        EXPECT_EQ(dos.calls, sim.calls);
        Bytes data = wav_data(c.make());
        expect_stopped_voice(dos, full, data, "DOSBox");
        expect_stopped_voice(sim, full, data, "pcsim");
        return;
    }
    // PVMIDI stopped by a key: the same calls with a shorter run of bytes.
    auto mask = [](std::vector<std::string> v) {
        auto f14 = std::find(v.begin(), v.end(), "14");
        if (f14 != v.end() && f14 + 1 != v.end() && (f14 + 1)->rfind("16 x", 0) == 0) *(f14 + 1) = "16 x(play)";
        return v;
    };
    EXPECT_EQ(mask(dos.calls), mask(sim.calls));
    Bytes whole = play_segment(full);
    for (const Trace* t : {&dos, &sim}) {
        Bytes part = play_segment(*t);
        ASSERT_FALSE(part.empty());
        EXPECT_LT(part.size(), whole.size()) << "the key did not stop it";
        EXPECT_TRUE(part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin()));
        EXPECT_TRUE(std::equal(t->midi.end() - long(kReset), t->midi.end(), smf::reset_bytes().begin()));
    }
    size_t common = kReset + std::min(play_segment(dos).size(), play_segment(sim).size());
    EXPECT_LE(worst_time_gap(dos, sim, common), kTimerPeriodMs + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosboxDriver, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(cases()[i.param].name); });

}  // namespace
