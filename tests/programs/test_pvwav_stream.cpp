// PVWAV.COM streaming: every byte of the data chunk reaches the voice, in
// order, whatever the size, the format and the disk speed.
#include "tests/programs/test_pvwav_util.h"

using namespace pvwav_test;

namespace {

Wav file(uint16_t bits, uint16_t channels, uint32_t rate, size_t n, uint32_t seed = 7) {
    Wav w;
    w.bits = bits;
    w.channels = channels;
    w.rate = rate;
    w.data = pattern(n, seed);
    return w;
}

pcsim::Result play(const Wav& w, double disk_kbs = 2000, double mips = 20) {
    Drive d;
    d.put("T.WAV", w.bytes());
    auto cfg = config(d, " T.WAV");
    cfg.disk_kbs = disk_kbs;
    cfg.mips = mips;
    auto r = pcsim::run(cfg);
    expect_clean(r);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.screen, "");
    return r;
}

// Slot boundaries (4095..4097), a full ring (40960) and one past it, in
// each of the four formats; the empty chunk starts no voice.
TEST(PvwavStream, NothingLost) {
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 40960, 40961};
    const uint16_t formats[][2] = {{8, 1}, {8, 2}, {16, 1}, {16, 2}};
    for (auto& f : formats)
        for (size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << f[0] << " bits, " << f[1] << " channels, " << n << " bytes");
            Wav w = file(f[0], f[1], 22050, n);
            auto r = play(w);
            EXPECT_EQ(r.pcm, w.data);
            EXPECT_EQ(r.underruns, 0);
            EXPECT_EQ(calls_of(r, 0).size(), n ? 1u : 0u);
        }
}

TEST(PvwavStream, SeveralMegabytes) {
    for (auto [bits, channels, rate] : {std::tuple{16, 2, 44100u}, std::tuple{8, 1, 22050u}}) {
        Wav w = file(bits, channels, rate, 3 * 1024 * 1024 + 123, rate);
        auto r = play(w);
        EXPECT_EQ(r.pcm_bytes, w.data.size());
        EXPECT_TRUE(r.pcm == w.data) << bits << " bits";
        EXPECT_EQ(r.underruns, 0);
        EXPECT_EQ(calls_of(r, 0).size(), 1u);
    }
}

// A disk slower than the sample rate, and then also a CPU too slow for it:
// the voice runs dry, ends, and a new one starts on the next filled slot,
// again and again. Every byte still arrives once, including the pieces
// filled after the final read, and every voice ended on a reason-1 call
// that found no filled slot.
TEST(PvwavStream, UnderrunsRestartAndLoseNothing) {
    struct Machine {
        double mips, disk_kbs;
    };
    const Machine machines[] = {{20, kSlowDiskKbs}, {kSlowMips, kSlowDiskKbs}};
    const size_t sizes[] = {4097, 40961, 200000, 300001, 409600 + 7};
    for (auto m : machines)
        for (size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << n << " bytes at " << m.mips << " MIPS");
            Wav w = file(16, 2, 44100, n, uint32_t(n));  // 176 KB/s
            auto r = play(w, m.disk_kbs, m.mips);
            EXPECT_TRUE(r.pcm == w.data) << r.pcm.size() << " of " << w.data.size();
            size_t starts = calls_of(r, 0).size();
            if (n >= 200000) {
                EXPECT_GT(r.underruns, 0);
                EXPECT_GT(starts, 1u);
            }
            int refused = 0;
            for (auto& c : r.callbacks)
                if (c.reason == 1 && c.result == 0) refused++;
            EXPECT_GE(refused, int(starts));
        }
}

// A voice so short at so slow a CPU that it has ended before the start
// call is back in the player: its reason-0 call must not be lost (the
// player would wait for it forever).
TEST(PvwavStream, VoiceEndingDuringItsStart) {
    struct Case {
        uint16_t bits, channels;
        size_t n;
        double mips;
    };
    const Case cases[] = {{8, 1, 1, 1}, {8, 1, 1, 0.05}, {16, 2, 4, 1}, {16, 1, 2, 0.2}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " bytes at " << c.mips << " MIPS");
        Wav w = file(c.bits, c.channels, 65535, c.n);
        Drive d;
        d.put("T.WAV", w.bytes());
        auto cfg = config(d, " T.WAV");
        cfg.mips = c.mips;
        cfg.limit_ms = 20000;
        auto r = pcsim::run(cfg);
        expect_clean(r);
        EXPECT_EQ(r.pcm, w.data);
        EXPECT_EQ(calls_of(r, 0).size(), 1u);
    }
}

// The data chunk claims more than the file holds, as a cut download or a
// tool writing to a pipe leaves it: the read that comes up short ends the
// data, its slot carries the bytes that arrived, and the voice ends after
// them, at once and not after the declared size.
TEST(PvwavStream, ShortFileEndsWhereTheBytesEnd) {
    struct Case {
        size_t held;
        uint32_t declared;
    };
    const Case cases[] = {{100, 8192},        {40960 + 100, 49152 + 10}, {0, 5000},
                          {4096, 0xFFFFFFFF}, {1000, 0xFFFFFFFF},        {5000, 0x7FFFF000}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.held << " of " << c.declared);
        Wav w = file(8, 1, 22050, c.held);
        w.declared = c.declared;
        auto r = play(w);
        EXPECT_TRUE(r.pcm == w.data) << r.pcm.size() << " bytes played";
        EXPECT_EQ(calls_of(r, 0).size(), c.held ? 1u : 0u);
        EXPECT_LT(r.virtual_us, 5000000u);
    }
}

// A DOS read error during playback, reported as a failed read or through
// INT 24h (which the player answers "fail"), ends the data the same way:
// what was read before plays in order, nothing twice or shifted, and the
// player ends as after the last byte. The first three reads are the
// headers, so read 4 fills the first slot. The slow disk makes voices run
// dry and restart before the error.
TEST(PvwavStream, ReadErrorEndsTheData) {
    struct Case {
        int nth;
        bool critical;
        double disk_kbs;
    };
    const Case cases[] = {{4, false, 2000}, {5, false, 2000}, {14, false, 2000}, {20, false, kSlowDiskKbs},
                          {4, true, 2000},  {5, true, 2000},  {14, true, 2000},  {20, true, kSlowDiskKbs}};
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << (c.critical ? "critical error" : "read error") << " in read " << c.nth
                                        << " at " << c.disk_kbs << " KB/s");
        Wav w = file(16, 2, 44100, 200000, uint32_t(c.nth));
        Drive d;
        d.put("T.WAV", w.bytes());
        auto cfg = config(d, " T.WAV");
        cfg.disk_kbs = c.disk_kbs;
        (c.critical ? cfg.faults.critical_n : cfg.faults.read_n) = c.nth;
        auto r = pcsim::run(cfg);
        expect_clean(r);
        EXPECT_FALSE(r.critical_exit);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.screen, "");
        Bytes expect(w.data.begin(), w.data.begin() + 4096 * (c.nth - 4));
        EXPECT_TRUE(r.pcm == expect) << r.pcm.size() << " bytes played of " << expect.size();
        EXPECT_EQ(calls_of(r, 0).empty(), expect.empty());
        ASSERT_FALSE(r.driver_calls.empty());
        EXPECT_EQ(last_call(r).fn, 20);
    }
}

}  // namespace
