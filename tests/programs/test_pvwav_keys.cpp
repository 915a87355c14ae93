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
    auto stop = nth_call(r, 7).t_us;
    EXPECT_GE(r.callbacks.back().t_us, stop);
    EXPECT_EQ(last_call(r).fn, 20);
    EXPECT_GE(last_call(r).t_us, r.callbacks.back().t_us);
}

// A slow disk makes the voices run dry, and a key waits for the refill
// that is under way, so some keys are taken between two voices. A key
// taken while a voice plays calls that voice; one taken between voices
// makes no call, and the next start's record carries it.
TEST(PvwavKeys, SettingsSurviveARestart) {
    Wav w;
    w.bits = 16;
    w.channels = 2;
    w.rate = 44100;
    w.data = pattern(300000, 5);
    auto free_run = run_keys(w, {}, true);
    ASSERT_FALSE(calls_of(free_run, 0).empty());
    // Keys after the first start, and two more after the last start of the
    // free run. No two keys lead to the same pan and volume, so a record
    // tells how many keys were taken before it.
    const std::string early = ",,<<<.", late = ".<";
    auto k = keys(early, nth_call(free_run, 0).t_us / 1000 + 20);
    auto k2 = keys(late, calls_of(free_run, 0).back().t_us / 1000 + 1);
    k.insert(k.end(), k2.begin(), k2.end());
    std::vector<std::pair<int, int>> after{{7, 4095}};  // pan and volume after each key
    for (char c : early + late) {
        auto [pan, volume] = after.back();
        if (c == ',') volume -= 50;
        if (c == '.') volume = std::min(4095, volume + 50);
        if (c == '<') pan++;
        after.push_back({pan, volume});
    }
    auto r = run_keys(w, k, true);
    size_t taken = 0, taken_between = 0, calls_after_a_restart = 0, starts = 0;
    uint16_t current = 0;
    for (auto& c : r.driver_calls) {
        if (c.fn == 2 || c.fn == 3) {
            ASSERT_LT(taken, k.size());
            taken++;
            EXPECT_EQ(c.cx, current) << "a key call names another voice than the one playing";
            EXPECT_EQ(c.bx, c.fn == 2 ? after[taken].first : after[taken].second) << "key " << taken;
            calls_after_a_restart += starts > 1;
        }
        if (c.fn != 0) continue;
        starts++;
        current = c.out_ax.value_or(0);
        Record rec = record(c);
        size_t q = taken;
        while (q < after.size() && after[q] != std::pair<int, int>{rec.pan, rec.volume}) q++;
        ASSERT_LT(q, after.size()) << "start " << starts << " carries pan " << int(rec.pan) << ", volume "
                                   << rec.volume;
        taken_between += q - taken;
        taken = q;
    }
    EXPECT_EQ(taken, k.size());
    EXPECT_GT(taken_between, 0u);
    EXPECT_GT(calls_after_a_restart, 0u);
    EXPECT_TRUE(r.pcm == w.data);
}

// The gap between a voice's end and the next start, from a run without keys.
uint64_t first_gap_ms(const Wav& w) {
    auto free_run = run_keys(w, {}, true);
    auto f0 = calls_of(free_run, 0);
    EXPECT_GT(f0.size(), 1u);
    for (auto& c : free_run.callbacks)
        if (c.reason == 0) {
            EXPECT_GT(f0[1].t_us, c.t_us + 3000);
            return c.t_us / 1000 + 1;
        }
    ADD_FAILURE() << "no voice ended";
    return 0;
}

Wav slow_file(uint32_t seed) {
    Wav w;
    w.bits = 16;
    w.channels = 2;
    w.rate = 44100;
    w.data = pattern(300000, seed);
    return w;
}

// Esc while the disk lags behind the voice, so free slots wait for a
// refill: the pass that takes Esc reads nothing more, and the player is
// gone well within the time of one 4096-byte read.
TEST(PvwavKeys, EscReadsNoMore) {
    Wav w = slow_file(13);
    auto r = run_keys(w, {{400, 27}}, true);
    ASSERT_EQ(calls_of(r, 7).size(), 1u);
    uint64_t read_us = 4096 * 1000000ull / uint64_t(kSlowDiskKbs * 1024);
    EXPECT_LT(last_call(r).t_us - nth_call(r, 7).t_us, read_us / 4);
    EXPECT_EQ(last_call(r).fn, 20);
}

// Esc with no voice playing just stops: before the first voice, or in the
// gap between two, no stop goes to the driver and no voice starts.
TEST(PvwavKeys, EscWithoutAVoiceJustStops) {
    auto r = run_keys(long_file(), {{0, 27}});
    EXPECT_EQ(functions(r), (std::vector<int>{19, 20}));
    EXPECT_TRUE(r.pcm.empty());

    Wav w = slow_file(9);
    r = run_keys(w, {{first_gap_ms(w), 27}}, true);
    EXPECT_EQ(calls_of(r, 0).size(), 1u);
    EXPECT_TRUE(calls_of(r, 7).empty());
    EXPECT_EQ(last_call(r).fn, 20);
    EXPECT_LT(r.pcm.size(), w.data.size());
}

// While paused no voice starts: P taken between two voices, or before the
// first, makes no call, and the next voice starts only once P is pressed
// again; every byte still plays once. Under every driver style (a slow
// start plays its first buffer before function 0 returns).
TEST(PvwavKeys, PauseHoldsAcrossARestart) {
    Wav w = slow_file(11);
    uint64_t gap = first_gap_ms(w);
    auto r = run_keys(w, {{gap, 'p'}, {gap + 3000, 'p'}}, true);
    EXPECT_TRUE(controls(r).empty());
    auto f0 = calls_of(r, 0);
    ASSERT_GE(f0.size(), 2u);
    EXPECT_GE(f0[1].t_us, (gap + 3000) * 1000);
    EXPECT_TRUE(r.pcm == w.data);

    r = run_keys(long_file(), {{0, 'p'}, {500, 'P'}});
    EXPECT_TRUE(controls(r).empty());
    f0 = calls_of(r, 0);
    ASSERT_EQ(f0.size(), 1u);
    EXPECT_GE(f0[0].t_us, 500000u) << "a voice started while paused";
    EXPECT_EQ(r.pcm, long_file().data);
}

// A key taken just as the voice ends: its call must not follow the
// voice's reason 0 (expect_clean checks that on every run). A slow CPU
// and interrupts at the instruction make the window between the test of
// still_playing and the call about 30 instructions wide; voices ending
// 15 us apart sweep across the moment the key is taken.
TEST(PvwavKeys, NoKeyCallReachesAnEndedVoice) {
    auto run = [](size_t n, std::vector<pcsim::KeyPress> k) {
        Wav w;
        w.rate = 65535;
        w.data = pattern(n, 21);
        Drive d;
        d.put("T.WAV", w.bytes());
        auto cfg = config(d, " T.WAV");
        cfg.mips = 1;
        cfg.exact_interrupts = true;
        cfg.driver_style = {};  // the sweep is timed for a voice that plays while function 0 returns
        cfg.keys = std::move(k);
        auto r = pcsim::run(cfg);
        expect_clean(r);
        EXPECT_EQ(r.pcm, w.data);
        return r;
    };
    auto f0 = calls_of(run(1, {}), 0);
    ASSERT_EQ(f0.size(), 1u);
    uint64_t key_ms = f0[0].t_us / 1000 + 3;
    double byte_us = 1e6 / 65535;
    size_t from = size_t((key_ms * 1000 - 300 - f0[0].t_us) / byte_us), to = from + 600 / byte_us;
    int called = 0, after_the_end = 0;
    for (size_t n = from; n < to && !HasFailure(); n++) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        auto r = run(n, {{key_ms, ','}});
        (calls_of(r, 3).empty() ? after_the_end : called)++;
    }
    EXPECT_GT(called, 0) << "the sweep never took the key while the voice played";
    EXPECT_GT(after_the_end, 0) << "the sweep never took the key after the voice";
}

// One key a pass: three "," pressed while the disk is busy refilling after
// an underrun wait together at the restart. The pass before the start
// takes one (the new voice starts at 4045); the passes after it take the
// others, one call each.
TEST(PvwavKeys, OneKeyAPass) {
    Wav w = slow_file(11);
    Drive d;
    d.put("T.WAV", w.bytes());
    auto run = [&](std::vector<pcsim::KeyPress> k) {
        auto cfg = config(d, " T.WAV");
        cfg.disk_kbs = kSlowDiskKbs;
        cfg.keys = std::move(k);
        cfg.driver_style = {};  // timed for the plain style
        auto r = pcsim::run(cfg);
        expect_clean(r);
        return r;
    };
    uint64_t gap = 0;
    for (auto& c : run({}).callbacks)
        if (c.reason == 0 && !gap) gap = c.t_us / 1000 + 1;
    ASSERT_GT(gap, 0u) << "no voice ended";
    auto r = run({{gap, ','}, {gap, ','}, {gap, ','}});
    auto f0 = calls_of(r, 0);
    ASSERT_GE(f0.size(), 2u);
    EXPECT_EQ(record(f0[1]).volume, 4045);
    int v = f0[1].out_ax.value_or(0);
    EXPECT_EQ(controls(r), (std::vector<std::tuple<int, int, int>>{{3, v, 3995}, {3, v, 3945}}));
}

// A key without an ASCII code reaches the player as 0 and then its scan
// code. These scan codes are the player's own keys (P, p, ",", ".", "<",
// ">", Esc); taken as keys they would pause, turn or stop. The "," after
// them is the only control.
TEST(PvwavKeys, ExtendedKeysAreIgnored) {
    std::vector<pcsim::KeyPress> k;
    uint64_t t = 100;
    for (int scan : {0x50, 0x70, 0x2C, 0x2E, 0x3C, 0x3E, 0x1B})
        k.push_back({t += 5, pcsim::extended_key(uint8_t(scan))});
    k.push_back({t + 5, ','});
    auto r = run_keys(long_file(), k);
    EXPECT_EQ(controls(r), (std::vector<std::tuple<int, int, int>>{{3, the_voice(r), 4045}}));
    EXPECT_EQ(r.pcm, long_file().data);
    EXPECT_EQ(r.at_exit.keys_left, 0);
}

}  // namespace
