// pcsim: the driver double (signature, gate, digital voice and callback
// convention, MIDI input, card memory) as a program sees it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "test_pcsim_support.h"
#include "test_scratch.h"

using pcsim::run;

namespace {
std::vector<uint8_t> sequence_bytes(int buffers) {  // what voice.s plays: buffer k holds k
    std::vector<uint8_t> v;
    for (int k = 1; k <= buffers; ++k) v.insert(v.end(), 1000, uint8_t(k));
    return v;
}
std::vector<std::pair<int, int>> reasons(const pcsim::Result& r) {
    std::vector<std::pair<int, int>> v;
    for (auto& c : r.callbacks) v.push_back({c.reason, c.result});
    return v;
}
std::vector<int> fns(const pcsim::Result& r) {
    std::vector<int> v;
    for (auto& c : r.driver_calls) v.push_back(c.fn);
    return v;
}
}  // namespace

TEST(PcsimDriver, VoicePlaysEveryBufferGapFreeThroughTheCallback) {
    auto r = run(fixture_config("voice"));
    ASSERT_EQ(r.end, "exit") << r.fault;
    EXPECT_EQ(r.exit_code, 5);  // five buffers came back with reason 2
    std::vector<std::pair<int, int>> want = {{1, 1}, {2, 0}, {1, 1}, {2, 0}, {1, 1}, {2, 0},
                                             {1, 1}, {2, 0}, {1, 0}, {2, 0}, {1, 0}, {0, 0}};
    ASSERT_EQ(reasons(r), want);
    EXPECT_EQ(r.pcm, sequence_bytes(5));
    EXPECT_EQ(r.pcm_bytes, 5000u);
    EXPECT_EQ(r.underruns, 0);
    // each buffer is 100 ms at 10000 Hz; the voice ends 500 ms after it started
    ASSERT_GE(r.driver_calls.size(), 2u);
    ASSERT_EQ(r.driver_calls[1].fn, 0);
    uint64_t start = r.driver_calls[1].t_us;
    for (size_t i = 1; i < 10; i += 2) EXPECT_NEAR(double(r.callbacks[i].t_us - start), 100000.0 * (i / 2 + 1), 5);
    EXPECT_EQ(r.pcm_rate, 10000u);
    EXPECT_EQ(r.pcm_bits, 8u);
    EXPECT_EQ(r.pcm_channels, 1u);
    // the callback's cost is counted: it fills 1000 bytes with one rep stosb per byte
    EXPECT_GT(r.callbacks[0].instructions, 1000u);
    EXPECT_LT(r.callbacks[1].instructions, 40u);
}

TEST(PcsimDriver, CallsAreLoggedWithRegistersAndResults) {
    auto r = run(fixture_config("voice"));
    ASSERT_EQ(fns(r), (std::vector<int>{19, 0, 20}));
    auto& alloc = r.driver_calls[0];
    EXPECT_EQ(alloc.bx, 0);
    EXPECT_EQ(alloc.dx, 8192);
    ASSERT_TRUE(alloc.out_ax && alloc.out_dx);
    uint32_t card = uint32_t(*alloc.out_dx) << 16 | *alloc.out_ax;
    EXPECT_EQ(card, 0x20u);  // the first card address
    auto& start = r.driver_calls[1];
    EXPECT_EQ(start.out_ax, 1);
    EXPECT_EQ(start.vector, 0x7B);
    ASSERT_EQ(start.record.size(), 56u);
    EXPECT_EQ(start.record.substr(16, 8), "e8030000");     // sound_len 1000
    EXPECT_EQ(start.record.substr(24, 8), "20000000");     // vx9mem: the card address
    EXPECT_EQ(start.record.substr(32, 10), "07ff0f1027");  // pan 7, volume 4095, rate 10000
    EXPECT_EQ(start.record.substr(46, 2), "05");           // 8-bit mono
    auto& fr = r.driver_calls[2];
    EXPECT_EQ(uint32_t(fr.bx) << 16 | fr.dx, card);
}

TEST(PcsimDriver, StopReturnsHeldBuffersThenReasonZero) {
    auto cfg = fixture_config("voice");
    cfg.keys = keys({{150, 's'}});
    auto r = run(cfg);
    ASSERT_EQ(r.end, "exit") << r.fault;
    // at 150 ms the second buffer plays and the third is queued
    std::vector<std::pair<int, int>> want = {{1, 1}, {2, 0}, {1, 1}, {2, 0}, {2, 0}, {0, 0}};
    EXPECT_EQ(reasons(r), want);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NEAR(double(r.pcm_bytes), 1500, 2);  // stopped halfway through the second
    EXPECT_EQ(r.underruns, 0);
}

TEST(PcsimDriver, PauseHoldsTheVoice) {
    auto cfg = fixture_config("voice");
    cfg.keys = keys({{150, 'p'}, {350, 'p'}});
    auto r = run(cfg);
    ASSERT_EQ(r.end, "exit") << r.fault;
    ASSERT_EQ(fns(r), (std::vector<int>{19, 0, 5, 6, 20}));
    ASSERT_FALSE(r.callbacks.empty());
    EXPECT_EQ(r.pcm, sequence_bytes(5));  // nothing lost or repeated
    EXPECT_NEAR(double(r.callbacks.back().t_us - r.driver_calls[1].t_us), 700000, 1000);
}

TEST(PcsimDriver, UnderrunEndsTheVoiceAndIsCountedWhenPlayingGoesOn) {
    auto r = run(fixture_config("voice", " u"));
    ASSERT_EQ(r.end, "exit") << r.fault;
    // each voice: asked at its start and again at its end, refused both times
    std::vector<std::pair<int, int>> one = {{1, 0}, {2, 0}, {1, 0}, {0, 0}};
    auto want = one;
    want.insert(want.end(), one.begin(), one.end());
    EXPECT_EQ(reasons(r), want);
    EXPECT_EQ(r.underruns, 1);  // the second voice ended the run, the first was an underrun
    EXPECT_EQ(r.pcm_bytes, 2000u);
}

TEST(PcsimDriver, CallbackThatBreaksTheConventionIsAFault) {
    for (auto [tail, reg] :
         {std::pair{" xs", "SI"}, std::pair{" xd", "DI"}, std::pair{" xb", "BP"}, std::pair{" xD", "DS"}}) {
        auto r = run(fixture_config("voice", tail));
        EXPECT_EQ(r.end, "fault") << reg;
        EXPECT_NE(r.fault.find(std::string("changed ") + reg), std::string::npos) << r.fault;
        EXPECT_EQ(r.callbacks.size(), 1u) << reg;
    }
}

// A 16-bit driver saves nothing of FS, GS and the upper half of ESP: what
// the callback left there is what the interrupted code finds.
TEST(PcsimDriver, CallbackLeavesFsAndGsAsItSetThem) {
    auto r = run(fixture_config("voice", " xF"));
    ASSERT_EQ(r.end, "exit") << r.fault;
    EXPECT_EQ(r.exit_code, 0x55);
    // The trace names what leaked, in the call that changed it.
    ASSERT_FALSE(r.callbacks.empty());
    EXPECT_EQ(r.callbacks[0].leaked, "ESP FS GS");
    for (auto& c : run(fixture_config("voice")).callbacks) EXPECT_EQ(c.leaked, "");
}

TEST(PcsimDriver, RefusedVoiceAndMissingDriver) {
    auto cfg = fixture_config("voice");
    cfg.faults.voice = true;
    auto r = run(cfg);
    EXPECT_EQ(r.exit_code, 4);
    ASSERT_GE(r.driver_calls.size(), 2u);
    EXPECT_EQ(r.driver_calls[1].out_ax, 0xFFFF);
    EXPECT_TRUE(r.callbacks.empty());
    cfg = fixture_config("voice");
    cfg.driver_vector = 0;
    EXPECT_EQ(run(cfg).exit_code, 3);
}

TEST(PcsimDriver, FirstSignedVectorWins) {
    auto cfg = fixture_config("midi");
    cfg.driver_vector = 0x7C;
    cfg.extra_signed_vectors = {0x7A};
    auto r = run(cfg);
    ASSERT_FALSE(r.driver_calls.empty());
    for (auto& c : r.driver_calls) EXPECT_EQ(c.vector, 0x7A);
}

TEST(PcsimDriver, CardMemoryIsBoundedByTheCardSize) {
    auto cfg = fixture_config("voice");
    cfg.card_kb = 4;  // less than the 8 KB the fixture asks for
    auto r = run(cfg);
    ASSERT_FALSE(r.driver_calls.empty());
    EXPECT_EQ(r.driver_calls[0].out_ax, 0);
    EXPECT_EQ(r.driver_calls[0].out_dx, 0);
}

TEST(PcsimDriver, MidiBytesTrackScanAndPatchCalls) {
    auto cfg = fixture_config("midi");
    std::vector<uint8_t> hooked, scanned;
    cfg.hooks.midi = [&](uint64_t, uint8_t b) { hooked.push_back(b); };
    cfg.hooks.track_scan = [&](uint64_t, const std::vector<uint8_t>& t) { scanned = t; };
    auto r = run(cfg);
    ASSERT_EQ(r.end, "exit") << r.fault;
    std::vector<int> want = {18, 26, 10, 14};
    want.insert(want.end(), 18, 16);
    want.push_back(27);
    EXPECT_EQ(fns(r), want);
    EXPECT_EQ(r.driver_calls[2].bytes_sha256, "5887aefb639cd41454e0771e53063392b9746decf0dcdce42857b81721f9be1a");
    EXPECT_EQ(std::string(scanned.begin(), scanned.end()), "MTrk-track-bytes");
    ASSERT_EQ(r.midi.size(), 18u);
    EXPECT_EQ(r.midi[0].byte, 0x90);
    EXPECT_EQ(r.midi[5].byte, 0x40);
    EXPECT_EQ(hooked.size(), 18u);
    // the next note on two BIOS ticks (109.9 ms) after a note off, whose
    // wait began at a tick
    EXPECT_NEAR(double(r.midi[6].t_us - r.midi[3].t_us), 2 * 54925.4, 60);
    // function 14 loads the patches for 200 ms, and the trace says when it returned
    EXPECT_NEAR(double(r.driver_calls[4].t_us - r.driver_calls[3].t_us), 200000, 5);
    EXPECT_EQ(r.driver_calls[3].return_us, r.driver_calls[3].t_us + 200000);
}

TEST(PcsimDriver, FastForwardKeepsDriverTraffic) {
    for (auto [name, tail] : {std::pair{"voice", ""}, std::pair{"midi", ""}, std::pair{"voice", " u"}}) {
        auto cfg = fixture_config(name, tail);
        auto on = run(cfg);
        cfg.fast_forward = false;
        auto off = run(cfg);
        ASSERT_EQ(on.driver_calls.size(), off.driver_calls.size()) << name;
        for (size_t i = 0; i < on.driver_calls.size(); ++i) {
            EXPECT_EQ(on.driver_calls[i].fn, off.driver_calls[i].fn) << name << i;
            EXPECT_NEAR(double(on.driver_calls[i].t_us), double(off.driver_calls[i].t_us), 5) << name << i;
        }
        ASSERT_EQ(on.callbacks.size(), off.callbacks.size()) << name;
        for (size_t i = 0; i < on.callbacks.size(); ++i) {
            EXPECT_EQ(on.callbacks[i].reason, off.callbacks[i].reason) << name << i;
            EXPECT_NEAR(double(on.callbacks[i].t_us), double(off.callbacks[i].t_us), 5) << name << i;
        }
        ASSERT_EQ(on.midi.size(), off.midi.size()) << name;
        for (size_t i = 0; i < on.midi.size(); ++i) {
            EXPECT_EQ(on.midi[i].byte, off.midi[i].byte);
            EXPECT_NEAR(double(on.midi[i].t_us), double(off.midi[i].t_us), 5) << name << i;
        }
        EXPECT_EQ(on.pcm, off.pcm) << name;
    }
}

TEST(PcsimDriver, PcmHookGetsThePlayedBytesInOrder) {
    auto cfg = fixture_config("voice");
    std::vector<uint8_t> got;
    uint64_t last_t = 0;
    bool in_order = true;
    cfg.hooks.pcm = [&](uint64_t t, const uint8_t* d, size_t n, unsigned rate, unsigned bits, unsigned ch, unsigned vol,
                        unsigned pan) {
        in_order = in_order && t >= last_t && rate == 10000 && bits == 8 && ch == 1 && vol == 4095 && pan == 7;
        last_t = t;
        got.insert(got.end(), d, d + n);
    };
    auto r = run(cfg);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(got, r.pcm);
}

TEST(PcsimDriver, PcmHookPiecesCarryTheVolumeOfTheirTime) {
    auto cfg = fixture_config("voice");
    cfg.keys = keys({{150, 'v'}});
    size_t loud = 0, soft = 0;
    uint64_t last_loud_t = 0;
    cfg.hooks.pcm = [&](uint64_t t, const uint8_t*, size_t n, unsigned, unsigned, unsigned, unsigned vol, unsigned) {
        (vol == 4095 ? loud : soft) += n;
        if (vol == 4095) last_loud_t = t;
    };
    auto r = run(cfg);
    ASSERT_EQ(r.end, "exit") << r.fault;
    EXPECT_NEAR(double(loud), 1500, 2);  // 150 ms at 10000 bytes a second
    EXPECT_EQ(loud + soft, 5000u);
    EXPECT_NEAR(double(last_loud_t), 150000, 200);
}

TEST(PcsimDriver, WavAndMidiFiles) {
    ScratchDir scratch;
    auto cfg = fixture_config("voice");
    cfg.pcm_path = scratch.file("voice.wav");
    run(cfg);
    std::ifstream wav(cfg.pcm_path, std::ios::binary);
    std::vector<uint8_t> w((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    ASSERT_EQ(w.size(), 44u + 5000);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(w[22], 1);                   // mono
    EXPECT_EQ(w[24] | w[25] << 8, 10000);  // rate
    EXPECT_EQ(w[34], 8);                   // bits
    EXPECT_EQ(std::vector<uint8_t>(w.begin() + 44, w.end()), sequence_bytes(5));

    cfg = fixture_config("midi");
    cfg.midi_path = scratch.file("midi.mid");
    auto r = run(cfg);
    std::ifstream mid(cfg.midi_path, std::ios::binary);
    std::vector<uint8_t> m((std::istreambuf_iterator<char>(mid)), std::istreambuf_iterator<char>());
    ASSERT_GT(m.size(), 22u);
    EXPECT_EQ(std::string(m.begin(), m.begin() + 4), "MThd");
    EXPECT_EQ(m[9], 0);                   // format 0
    EXPECT_EQ(m[12] << 8 | m[13], 1000);  // division
    // after the tempo event: delta = first byte's time in microseconds, then 90 3C 64
    size_t at = 22 + 7;
    uint64_t delta = 0;
    while (m[at] & 0x80) delta = delta << 7 | (m[at++] & 0x7F);
    delta = delta << 7 | m[at++];
    ASSERT_FALSE(r.midi.empty());
    EXPECT_EQ(delta, r.midi[0].t_us);
    EXPECT_EQ(m[at], 0x90);
    EXPECT_EQ(m[at + 1], 0x3C);
    EXPECT_EQ(m[at + 2], 0x64);
}

// A buffer is the driver's from when it is handed over until its reason 2,
// and the work area at stereo_mem while the voice plays: a store there is
// a bad write. The card writes over the work area as it plays.
TEST(PcsimDriver, HeldBuffersAndTheWorkAreaAreTheDrivers) {
    const uint32_t slot_b = 0x4000 + 0x1100 + 1000, stbuff = slot_b + 1000;  // PSP 400h, slot A at 1100h
    struct Case {
        const char* tail;
        uint32_t addr, size;
    } cases[] = {
        {" w", slot_b, 1},            // the foreground writes a buffer it handed over
        {" k", stbuff, 1},            // ... the work area
        {" o", slot_b - 1000, 1000},  // the work area is the first buffer
    };
    for (auto& c : cases) {
        auto r = run(fixture_config("voice", c.tail));
        ASSERT_EQ(r.end, "exit") << c.tail << r.fault;
        ASSERT_FALSE(r.violations.empty()) << c.tail;
        EXPECT_EQ(r.violations[0].addr, c.addr) << c.tail;
        EXPECT_EQ(r.violations[0].size, c.size) << c.tail;
    }
    auto r = run(fixture_config("voice", " w"));
    EXPECT_EQ(r.pcm, sequence_bytes(5));  // what was handed over plays
    r = run(fixture_config("voice", " W"));
    EXPECT_EQ(r.exit_code, 0x57);
    EXPECT_TRUE(r.violations.empty());
    r = run(fixture_config("voice"));
    EXPECT_TRUE(r.violations.empty());
}

// Each buffer plays at the rate it came with: the record's for the first,
// the *rate of its reason 1 for the others. The trace shows it per buffer.
TEST(PcsimDriver, EachBufferPlaysAtItsOwnRate) {
    auto r = run(fixture_config("voice", " r"));
    ASSERT_EQ(r.end, "exit") << r.fault;
    ASSERT_EQ(r.buffers.size(), 5u);
    EXPECT_EQ(r.buffers[0].rate, 10000);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(r.buffers[i].rate, 5000) << i;
        EXPECT_EQ(r.buffers[i].len, 1000u);
    }
    EXPECT_EQ(r.buffers[1].off, 0x1100 + 1000);  // slot B, then A
    EXPECT_EQ(r.buffers[2].off, 0x1100);
    ASSERT_GE(r.driver_calls.size(), 2u);
    ASSERT_FALSE(r.callbacks.empty());
    uint64_t start = r.driver_calls[1].t_us;
    EXPECT_NEAR(double(r.callbacks.back().t_us - start), 100000 + 4 * 200000, 10);
    std::vector<unsigned> rates;
    auto cfg = fixture_config("voice", " r");
    cfg.hooks.pcm = [&](uint64_t, const uint8_t*, size_t, unsigned rate, unsigned, unsigned, unsigned, unsigned) {
        if (rates.empty() || rates.back() != rate) rates.push_back(rate);
    };
    run(cfg);
    EXPECT_EQ(rates, (std::vector<unsigned>{10000, 5000}));
}

// A DOS read's bytes are in the buffer once the read returns: a callback
// during a slow read still finds what was there. A read into a buffer the
// voice holds is a bad write.
TEST(PcsimDriver, ReadBytesArriveAsTheReadReturns) {
    auto cfg = fixture_config("dmaread");
    cfg.drive = PV_FIXTURE_DIR;
    cfg.disk_kbs = 5;  // 1000 bytes in 195 ms
    auto r = run(cfg);
    ASSERT_EQ(r.end, "exit") << r.fault;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.violations.empty());
    cfg.disk_kbs = 2000;  // the read is over before the buffer
    r = run(cfg);
    EXPECT_EQ(r.exit_code, 0xB0);  // the file's first byte (mov $0x78, %al)
    cfg.tail = " h";
    r = run(cfg);
    ASSERT_FALSE(r.violations.empty());
    EXPECT_EQ(r.violations[0].addr, 0x4000u + 0x900);  // buffer A
    EXPECT_EQ(r.violations[0].size, 1000u);
}
