// PVWAV.COM key controls: each key makes exactly its driver calls, with the
// current voice, and the settings survive a restart after an underrun.
#include "tests/programs/test_pvwav_util.h"

using namespace pvwav_test;

namespace {

// About three seconds of 8-bit mono at 22050 Hz.
Wav long_file(size_t n = 66000) {
    Wav w;
    w.data = pattern(n, 3);
    return w;
}

// Keys from 100 ms on, 5 ms apart.
std::vector<pcsim::KeyPress> keys(const std::string& s, uint64_t from_ms = 100) {
    std::vector<pcsim::KeyPress> v;
    for (char c : s) v.push_back({from_ms += 5, uint8_t(c)});
    return v;
}

pcsim::Result run_keys(const Wav& w, std::vector<pcsim::KeyPress> k, bool slow = false) {
    Drive d;
    d.put("T.WAV", w.bytes());
    auto cfg = config(d, " T.WAV");
    cfg.keys = std::move(k);
    if (slow) cfg.disk_kbs = kSlowDiskKbs;
    auto r = pcsim::run(cfg);
    expect_clean(r);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.screen, "");
    return r;
}

// The control calls between the start and the end (0, 19, 20 left out),
// each as function, CX (the voice) and BX (pan or volume; 0 for the calls
// that take no second argument, whatever BX held).
std::vector<std::tuple<int, int, int>> controls(const pcsim::Result& r) {
    std::vector<std::tuple<int, int, int>> v;
    for (auto& c : r.driver_calls)
        if (c.fn != 0 && c.fn != 19 && c.fn != 20) v.push_back({c.fn, c.cx, c.fn == 2 || c.fn == 3 ? c.bx : 0});
    return v;
}

int the_voice(const pcsim::Result& r) {
    auto f0 = calls_of(r, 0);
    return f0.empty() ? -1 : int(f0[0].out_ax.value_or(0xFFFF));
}

// "," from 4095 down to 45, then to 0 (clamped, still called), again at 0;
// "." up to 4050 and then to 4095 (clamped).
TEST(PvwavKeys, VolumeClampsAndAlwaysCalls) {
    std::string k = std::string(82, ',') + "," + std::string(82, '.');
    auto r = run_keys(long_file(), keys(k));
    int v = the_voice(r);
    std::vector<std::tuple<int, int, int>> want;
    int vol = 4095;
    for (char c : k) {
        vol = c == ',' ? std::max(0, vol - 50) : std::min(4095, vol + 50);
        want.push_back({3, v, vol});
    }
    EXPECT_EQ(std::get<2>(want[80]), 45);
    EXPECT_EQ(std::get<2>(want[81]), 0);
    EXPECT_EQ(std::get<2>(want[82]), 0);
    EXPECT_EQ(std::get<2>(want[163]), 4050);
    EXPECT_EQ(std::get<2>(want[164]), 4095);
    EXPECT_EQ(controls(r), want);
    EXPECT_EQ(r.pcm, long_file().data);
}

// "<" up to 15 and once more at 15 (no call), ">" down to 0 and once more
// at 0 (no call).
TEST(PvwavKeys, PanStopsAtItsEnds) {
    std::string k = std::string(9, '<') + std::string(16, '>');
    auto r = run_keys(long_file(), keys(k));
    int v = the_voice(r);
    std::vector<std::tuple<int, int, int>> want;
    for (int p = 8; p <= 15; p++) want.push_back({2, v, p});
    for (int p = 14; p >= 0; p--) want.push_back({2, v, p});
    EXPECT_EQ(controls(r), want);
}

TEST(PvwavKeys, PauseThenResume) {
    for (const char* k : {"PP", "pp", "Pp"}) {
        auto r = run_keys(long_file(), keys(k));
        int v = the_voice(r);
        EXPECT_EQ(controls(r), (std::vector<std::tuple<int, int, int>>{{5, v, 0}, {6, v, 0}})) << k;
        EXPECT_EQ(r.pcm, long_file().data);
    }
}

TEST(PvwavKeys, OtherKeysDoNothing) {
    auto r = run_keys(long_file(), keys("xA 1\r-+Q"));
    EXPECT_TRUE(controls(r).empty());
    EXPECT_EQ(r.pcm, long_file().data);
}

// The player hooks no Ctrl-Break and its DOS calls do not check for it:
// the break word in the keyboard buffer is read as a key and dropped, and
// the file plays to its end.
TEST(PvwavKeys, CtrlBreakIsIgnored) {
    auto r = run_keys(long_file(), {{100, pcsim::kBreak}});
    EXPECT_FALSE(r.break_exit);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(controls(r).empty());
    EXPECT_EQ(r.pcm, long_file().data);

    // With BREAK ON, DOS notices it in the file reads; DOS's own handler
    // would end the player with the voice still calling back into it.
    Drive d;
    d.put("T.WAV", long_file().bytes());
    auto cfg = config(d, " T.WAV");
    cfg.break_on = true;
    cfg.keys = {{100, pcsim::kBreak}};
    r = pcsim::run(cfg);
    expect_clean(r);
    EXPECT_FALSE(r.break_exit);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.pcm, long_file().data);
}

// Esc: function 7 with the voice; playback ends with the reason-0 answer,
// the rest of the file unplayed, and the card memory is freed last.
TEST(PvwavKeys, EscStops) {
    auto r = run_keys(long_file(), keys("\x1b", 500));
    int v = the_voice(r);
    EXPECT_EQ(controls(r), (std::vector<std::tuple<int, int, int>>{{7, v, 0}}));
    EXPECT_EQ(calls_of(r, 0).size(), 1u);
    EXPECT_LT(r.pcm.size(), long_file().data.size());
    EXPECT_TRUE(std::equal(r.pcm.begin(), r.pcm.end(), long_file().data.begin()));
    ASSERT_FALSE(r.callbacks.empty());
    EXPECT_EQ(r.callbacks.back().reason, 0);
    auto stop = calls_of(r, 7)[0].t_us;
    EXPECT_GE(r.callbacks.back().t_us, stop);
    EXPECT_EQ(r.driver_calls.back().fn, 20);
    EXPECT_GE(r.driver_calls.back().t_us, r.callbacks.back().t_us);
}

// A slow disk makes the voices run dry. Keys pressed during a voice are
// in force for the voices that follow: each start's record carries the pan
// and volume of the last calls before it.
TEST(PvwavKeys, SettingsSurviveARestart) {
    Wav w;
    w.bits = 16;
    w.channels = 2;
    w.rate = 44100;
    w.data = pattern(300000, 5);
    // The keys follow the first start.
    auto free_run = run_keys(w, {}, true);
    ASSERT_FALSE(calls_of(free_run, 0).empty());
    // Two more keys after the last start of the free run: they must name the
    // voice then playing, not the first one.
    auto k = keys(",,<>>>", calls_of(free_run, 0)[0].t_us / 1000 + 20);
    auto late = keys(".<", calls_of(free_run, 0).back().t_us / 1000 + 1);
    k.insert(k.end(), late.begin(), late.end());
    auto r = run_keys(w, k, true);
    int pan = 7, volume = 4095, starts = 0, changed_before_a_start = 0, late_calls = 0;
    bool changed = false;
    uint16_t current = 0;
    for (auto& c : r.driver_calls) {
        if (c.fn == 2) pan = c.bx, changed = true;
        if (c.fn == 3) volume = c.bx, changed = true;
        if (c.fn == 2 || c.fn == 3) {
            EXPECT_EQ(c.cx, current) << "a key call names another voice than the one playing";
            late_calls += starts > 1;
        }
        if (c.fn != 0) continue;
        current = c.out_ax.value_or(0);
        Record rec = record(c);
        EXPECT_EQ(rec.pan, pan) << "start " << starts;
        EXPECT_EQ(rec.volume, volume) << "start " << starts;
        if (starts++ > 0 && changed) changed_before_a_start++;
    }
    EXPECT_GT(late_calls, 0);
    EXPECT_EQ(controls(r).size(), 8u);
    EXPECT_GT(changed_before_a_start, 0);
    EXPECT_EQ(pan, 6);
    EXPECT_EQ(volume, 4045);
    EXPECT_TRUE(r.pcm == w.data);
}

// Esc taken in the gap between a voice's end and the next start: no new
// voice starts. The gap is found from a run without keys.
TEST(PvwavKeys, EscBetweenVoicesStartsNoVoice) {
    Wav w;
    w.bits = 16;
    w.channels = 2;
    w.rate = 44100;
    w.data = pattern(300000, 9);
    auto free_run = run_keys(w, {}, true);
    auto f0 = calls_of(free_run, 0);
    ASSERT_GT(f0.size(), 1u);
    uint64_t ended = 0;
    for (auto& c : free_run.callbacks)
        if (c.reason == 0) {
            ended = c.t_us;
            break;
        }
    ASSERT_GT(f0[1].t_us, ended + 3000);
    uint64_t at_ms = ended / 1000 + 1;

    auto r = run_keys(w, {{at_ms, 27}}, true);
    auto starts = calls_of(r, 0);
    ASSERT_EQ(starts.size(), 1u);
    auto stops = calls_of(r, 7);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_GT(stops[0].t_us, ended);
    EXPECT_EQ(r.driver_calls.back().fn, 20);
    EXPECT_LT(r.pcm.size(), w.data.size());
}

}  // namespace
