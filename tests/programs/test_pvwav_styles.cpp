// PVWAV.COM with every way of playing the driver contract allows: how far
// ahead the driver asks, when it asks, a callback inside function 0, a
// first buffer that ends before function 0 returns, and reasons it must
// ignore. Every byte plays once and in order at the file's rate, the keys
// act, and every run ends cleanly.
#include "tests/programs/test_pvwav_util.h"

using namespace pvwav_test;

namespace {

struct Style {
    const char* name;
    pcsim::DriverStyle st;
};
std::vector<Style> styles() {
    auto s = [](int ahead, bool late, bool sync, bool slow, bool odd) {
        pcsim::DriverStyle d;
        d.ahead = ahead;
        d.late = late;
        d.sync = sync;
        d.slow_start = slow;
        d.odd_reasons = odd;
        return d;
    };
    return {{"plain", s(1, false, false, false, false)},
            {"ahead:2", s(2, false, false, false, false)},
            {"ahead:3", s(3, false, false, false, false)},
            {"late", s(1, true, false, false, false)},
            {"ahead:3,late", s(3, true, false, false, false)},
            {"sync", s(1, false, true, false, false)},
            {"slow-start", s(1, false, false, true, false)},
            {"odd-reasons", s(1, false, false, false, true)},
            {"all", s(3, true, true, true, true)}};
}

Wav file(uint16_t bits, uint16_t channels, uint32_t rate, size_t n) {
    Wav w;
    w.bits = bits;
    w.channels = channels;
    w.rate = rate;
    w.data = pattern(n, uint32_t(n) + bits);
    return w;
}

struct Setting {
    double mips = 20, disk_kbs = 2000;
    std::vector<pcsim::KeyPress> keys;
};

pcsim::Result play(const Wav& w, const pcsim::DriverStyle& st, const Setting& how = {}) {
    Drive d;
    d.put("T.WAV", w.bytes());
    auto cfg = config(d, " T.WAV");
    cfg.driver_style = st;
    cfg.mips = how.mips;
    cfg.disk_kbs = how.disk_kbs;
    cfg.keys = how.keys;
    auto r = pcsim::run(cfg);
    expect_clean(r);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.screen, "");
    for (auto& b : r.buffers) EXPECT_EQ(b.rate, w.rate & 0xFFFF) << "a buffer's rate";
    return r;
}

TEST(PvwavStyles, EveryBytePlaysInOrder) {
    struct Case {
        uint16_t bits, channels;
        uint32_t rate;
        size_t n;
        Setting how;
    };
    const Case cases[] = {
        {8, 1, 22050, 1, {}},
        {8, 1, 65535, 1, {1, 2000, {}}},  // over before a slow CPU returns from function 0
        {16, 2, 44100, 4097, {}},
        {8, 2, 11025, 40961, {}},
        {16, 1, 22050, 123457, {}},
        {16, 2, 44100, 300001, {20, kSlowDiskKbs, {}}},         // underruns
        {16, 2, 44100, 200000, {kSlowMips, kSlowDiskKbs, {}}},  // and a slow CPU
    };
    for (auto& s : styles())
        for (auto& c : cases) {
            SCOPED_TRACE(testing::Message() << s.name << ": " << c.bits << " bits, " << c.channels << " channels, "
                                            << c.rate << " Hz, " << c.n << " bytes at " << c.how.mips << " MIPS");
            Wav w = file(c.bits, c.channels, c.rate, c.n);
            auto r = play(w, s.st, c.how);
            EXPECT_TRUE(r.pcm == w.data) << r.pcm.size() << " of " << w.data.size();
        }
}

// About three seconds of 8-bit mono: P twice holds and resumes the voice
// losing nothing, the volume and pan keys make their calls, Esc stops it.
TEST(PvwavStyles, KeysAct) {
    Wav w = file(8, 1, 22050, 66000);
    for (auto& s : styles()) {
        SCOPED_TRACE(s.name);
        auto r = play(w, s.st, {20, 2000, {{100, 'P'}, {400, 'p'}, {500, ','}, {510, '<'}}});
        std::vector<int> controls;
        for (auto& c : r.driver_calls)
            if (c.fn != 0 && c.fn != 19 && c.fn != 20) controls.push_back(c.fn);
        EXPECT_EQ(controls, (std::vector<int>{5, 6, 3, 2}));
        EXPECT_TRUE(r.pcm == w.data);

        r = play(w, s.st, {20, 2000, {{500, 27}}});
        EXPECT_EQ(calls_of(r, 7).size(), 1u);
        EXPECT_EQ(calls_of(r, 0).size(), 1u);
        EXPECT_LT(r.pcm.size(), w.data.size());
        EXPECT_TRUE(std::equal(r.pcm.begin(), r.pcm.end(), w.data.begin()));
        ASSERT_FALSE(r.callbacks.empty());
        EXPECT_EQ(r.callbacks.back().reason, 0);
        EXPECT_EQ(last_call(r).fn, 20);
    }
}

}  // namespace
