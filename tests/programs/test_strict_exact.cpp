// Interrupts at the very instruction they fall due, as on a PC: the
// driver's callback can come between any two stores of the foreground, and
// a slot the WAV player hands over must be whole at each of them.
#include <gtest/gtest.h>

#include "sim/pcsim.h"
#include "tests/programs/test_pvwav_util.h"

namespace {

using namespace pvwav_test;

// Ten slots' worth and then a shorter piece, read so slowly that the voice
// plays the ten meanwhile and asks for the eleventh (reason 1) once it runs
// out: before the read is done it is refused and the voice starts again,
// after the slot is filled it is taken. Between the two lies the refill's
// last instructions, the slot's bytes, its length and its state stored.
struct Race {
    Wav w;
    static constexpr size_t kLast = 4000;  // the slot held 4096 before: a stale length shows
    Race() {
        w.rate = 44100;
        w.data = pattern(10 * 4096 + kLast, 7);
    }
    // The last read takes read_ns; each instruction takes 1 us.
    pcsim::Result run(uint64_t read_ns) const {
        Drive d;
        d.put("T.WAV", w.bytes());
        auto cfg = config(d, " T.WAV");
        cfg.mips = 1;
        cfg.exact_interrupts = true;
        cfg.disk_kbs = double(kLast) * 1e9 / (double(read_ns) * 1024.0);
        return pcsim::run(cfg);
    }
};

TEST(ExactInterrupts, SlotTakenMidRefillIsWhole) {
    Race race;
    // The read as long as nine buffers take to play, and a bound each side.
    uint64_t nine = uint64_t(9 * 4096 * 1e9 / race.w.rate);
    uint64_t taken = nine - 40'000'000, refused = nine + 40'000'000;
    auto r = race.run(taken);
    ASSERT_EQ(r.underruns, 0) << "the ask came after the read";
    r = race.run(refused);
    ASSERT_EQ(r.underruns, 1) << "the ask came during the read";
    while (refused - taken > 100) {
        uint64_t mid = (taken + refused) / 2;
        (race.run(mid).underruns ? refused : taken) = mid;
    }
    // From the last read's end to the slot's state stored, one instruction
    // after another: every byte plays once, in order.
    int seen_taken = 0, seen_refused = 0;
    for (int us = -5; us <= 60; ++us) {
        uint64_t read_ns = taken + uint64_t(int64_t(us) * 1000);
        SCOPED_TRACE(testing::Message() << "the ask " << us << " us after the taking bound");
        auto r = race.run(read_ns);
        expect_clean(r);
        (r.underruns ? seen_refused : seen_taken)++;
        EXPECT_TRUE(r.pcm == race.w.data) << r.pcm.size() << " bytes of " << race.w.data.size();
    }
    EXPECT_GT(seen_taken, 0);
    EXPECT_GT(seen_refused, 0);
}

}  // namespace
