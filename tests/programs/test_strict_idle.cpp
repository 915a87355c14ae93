// Idle fast-forward changes nothing a program sees: the players run with
// it and without it give the same driver calls, bytes and callbacks at the
// same virtual times, also where the program is busy with passes that
// send nothing.
#include <gtest/gtest.h>

#include "sim/pcsim.h"
#include "tests/programs/test_pvmidi_smf.h"
#include "tests/programs/test_pvwav_util.h"

namespace {

using pvwav_test::Bytes;
using pvwav_test::Drive;

// An empty text event: something the player passes over without a byte out.
void text(smf::track& t, uint32_t delta) {
    t.now += delta;
    smf::put_vlq(t.data, delta);
    t.data.insert(t.data.end(), {0xFF, 0x01, 0x00});
}

// The same run with fast-forward and without: same calls, bytes and
// callbacks, each within a few microseconds (where in the round of its
// waiting loop the program was when the event came).
void expect_same_run(pcsim::Config cfg, double us = 5) {
    cfg.fast_forward = true;
    auto on = pcsim::run(cfg);
    cfg.fast_forward = false;
    auto off = pcsim::run(cfg);
    ASSERT_EQ(on.end, "exit") << on.fault;
    ASSERT_EQ(off.end, "exit") << off.fault;
    EXPECT_EQ(on.exit_code, off.exit_code);
    EXPECT_EQ(on.stdout_text, off.stdout_text);
    const double kUs = us;
    ASSERT_EQ(on.midi.size(), off.midi.size());
    for (size_t i = 0; i < on.midi.size(); ++i) {
        ASSERT_EQ(on.midi[i].byte, off.midi[i].byte) << i;
        ASSERT_NEAR(double(on.midi[i].t_us), double(off.midi[i].t_us), kUs) << "MIDI byte " << i;
    }
    ASSERT_EQ(on.driver_calls.size(), off.driver_calls.size());
    for (size_t i = 0; i < on.driver_calls.size(); ++i) {
        ASSERT_EQ(on.driver_calls[i].fn, off.driver_calls[i].fn) << i;
        ASSERT_NEAR(double(on.driver_calls[i].t_us), double(off.driver_calls[i].t_us), kUs) << "call " << i;
    }
    ASSERT_EQ(on.callbacks.size(), off.callbacks.size());
    for (size_t i = 0; i < on.callbacks.size(); ++i) {
        ASSERT_EQ(on.callbacks[i].reason, off.callbacks[i].reason) << i;
        ASSERT_EQ(on.callbacks[i].result, off.callbacks[i].result) << i;
        ASSERT_NEAR(double(on.callbacks[i].t_us), double(off.callbacks[i].t_us), kUs) << "callback " << i;
    }
    ASSERT_EQ(on.pit.size(), off.pit.size());
    for (size_t i = 0; i < on.pit.size(); ++i) ASSERT_NEAR(double(on.pit[i].t_us), double(off.pit[i].t_us), kUs);
    EXPECT_TRUE(on.pcm == off.pcm);
    EXPECT_EQ(on.interrupts.int8, off.interrupts.int8);
    EXPECT_NEAR(double(on.virtual_us), double(off.virtual_us), 20);
}

pcsim::Config midi_config(const Drive& d) {
    pcsim::Config cfg;
    cfg.program = PV_BUILD_DIR "/PVMIDI.COM";
    cfg.args = {"T.MID"};
    cfg.drive = d.dir();
    return cfg;
}

TEST(FastForward, MidiFilesPlayTheSame) {
    std::vector<std::pair<const char*, Bytes>> files;
    {  // 1000 us a tick: a note on, empty ticks 1 to 4, its note off at tick 5
        smf::track t;
        t.tempo(0, 500000).note(0, 0, 60, 100);
        for (int k = 0; k < 4; ++k) text(t, 1);
        t.note(1, 0, 60, 0).end();
        files.push_back({"empty ticks", smf::file(0, 500, {t})});
    }
    {  // tempo changes between notes, some of them with nothing else at their tick
        smf::track t;
        for (int k = 0; k < 40; ++k) {
            t.tempo(k % 3, 100000 + 37000 * uint32_t(k % 7));
            t.note(k % 2, uint8_t(k % 16), uint8_t(40 + k), 90);
            text(t, 1);
            t.note(2, uint8_t(k % 16), uint8_t(40 + k), 0);
        }
        t.end();
        files.push_back({"tempo changes", smf::file(0, 96, {t})});
    }
    {  // sixteen tracks of chords, most ticks empty in most tracks
        std::vector<smf::track> ts(16);
        for (int tr = 0; tr < 16; ++tr) {
            auto& t = ts[size_t(tr)];
            for (int k = 0; k < 12; ++k) {
                uint32_t gap = uint32_t(1 + (tr * 7 + k * 3) % 5);
                for (int n = 0; n < 4; ++n) t.note(n ? 0 : gap, uint8_t(tr), uint8_t(36 + tr + n * 4), 80);
                text(t, 1);
                for (int n = 0; n < 4; ++n) t.note(n ? 0 : 1, uint8_t(tr), uint8_t(36 + tr + n * 4), 0);
            }
            t.end();
        }
        files.push_back({"dense chords", smf::file(1, 120, ts)});
    }
    for (auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        Drive d;
        d.put("T.MID", bytes);
        expect_same_run(midi_config(d));
    }
}

// The WAV player waiting on its voice, refilling after underruns, and
// taking keys: the same run both ways, under two driver styles.
TEST(FastForward, WavFilePlaysTheSame) {
    pvwav_test::Wav w;
    w.bits = 16;
    w.channels = 2;
    w.rate = 44100;
    w.data = pvwav_test::pattern(300000, 4);
    Drive d;
    d.put("T.WAV", w.bytes());
    for (int ahead : {1, 3}) {
        SCOPED_TRACE(ahead);
        auto cfg = pvwav_test::config(d, " T.WAV");
        cfg.disk_kbs = pvwav_test::kSlowDiskKbs;
        cfg.keys = {{300, 'P'}, {700, 'p'}, {900, ','}, {1200, '<'}};
        cfg.driver_style.ahead = ahead;
        cfg.driver_style.late = ahead == 3;
        expect_same_run(cfg, 10);  // the player's waiting round is about 6 us
    }
}

}  // namespace
