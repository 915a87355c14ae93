// pcsim: the interval timer, INT 8 through the vector table, the interrupt
// controller's end-of-interrupt rule, and idle fast-forward.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_pcsim_support.h"

using pcsim::run;

namespace {
constexpr double kTickUs = 9944 / 1193182.0 * 1e6;  // 8334 us at divisor 9944
}

TEST(PcsimTimer, Int8ArrivesAtTheProgrammedRate) {
    auto r = run(fixture_config("timer", " c"));
    ASSERT_EQ(r.end, "exit");
    EXPECT_EQ(r.exit_code, 120);
    EXPECT_EQ(r.interrupts.int8, 120u);
    EXPECT_NEAR(double(r.virtual_us), 120 * kTickUs, 50);
    EXPECT_EQ(r.interrupts.chained, 120u);
    EXPECT_EQ(r.at_exit.bios_ticks, 120u);
    // push, inc, 3x cmp+je, pushf, lcall, pop, iret: the BIOS's own part left out
    EXPECT_EQ(r.interrupts.handler_instructions, 120u * 12);
    // programmed and restored: 36h, D8h, 26h, then 36h, 0, 0
    ASSERT_EQ(r.pit.size(), 6u);
    int want[][2] = {{0x43, 0x36}, {0x40, 0xD8}, {0x40, 0x26}, {0x43, 0x36}, {0x40, 0}, {0x40, 0}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.pit[i].port, want[i][0]);
        EXPECT_EQ(r.pit[i].value, want[i][1]);
    }
    EXPECT_EQ(r.at_exit.pit_divisor, 65536u);
    EXPECT_TRUE(r.at_exit.vectors_changed.empty());
}

TEST(PcsimTimer, BiosRateWithoutReprogramming) {
    // The standard 18.2 Hz: the BIOS's own handler counts the time of day.
    auto cfg = fixture_config("keys");
    cfg.keys = keys({{1000, 27}});
    auto r = run(cfg);
    EXPECT_EQ(r.at_exit.bios_ticks, 18u);  // 1 s / 54.9 ms
    EXPECT_EQ(r.interrupts.int8, 18u);
    EXPECT_EQ(r.interrupts.handler_instructions, 0u);
}

TEST(PcsimTimer, NoFurtherIrq0UntilTheEndOfInterrupt) {
    struct Case {
        const char* tail;
        uint64_t int8;
        uint64_t chained;
    } cases[] = {
        {" n", 1, 0},    // handler sends no EOI: the first interrupt stays in service
        {" e", 59, 0},   // its own EOI: every interrupt, none reaches the BIOS
        {" c", 59, 59},  // chained: the BIOS handler sends it
    };
    for (auto& c : cases) {
        auto cfg = fixture_config("timer", c.tail);
        cfg.keys = keys({{500, 'x'}});
        auto r = run(cfg);
        EXPECT_EQ(r.interrupts.int8, c.int8) << c.tail;
        EXPECT_EQ(r.interrupts.chained, c.chained) << c.tail;
        EXPECT_EQ(r.at_exit.bios_ticks, c.chained) << c.tail;
    }
}

// An end of interrupt with nothing in service would end another
// interrupt's service on a real PC: a second one from a handler that sends
// its own and chains too, and one sent outside any interrupt.
TEST(PcsimTimer, StrayEndOfInterruptIsAFault) {
    for (const char* tail : {" d", " s"}) {
        auto r = run(fixture_config("timer", tail));
        EXPECT_EQ(r.end, "fault") << tail;
        EXPECT_NE(r.fault.find("no interrupt in service"), std::string::npos) << r.fault;
    }
}

// A key waits for IRQ1 like any interrupt: not while IRQ0 is in service.
TEST(PcsimTimer, KeysWaitForTheKeyboardInterrupt) {
    auto cfg = fixture_config("timer", " n");
    cfg.keys = keys({{100, 'x'}});
    cfg.limit_ms = 2000;
    auto r = run(cfg);
    EXPECT_EQ(r.end, "limit");
    EXPECT_EQ(r.at_exit.keys_left, 0);
}

TEST(PcsimTimer, IdleFastForwardGivesTheSameRun) {
    // A timer-waiting program (DOS 0Bh polls) and a keyboard-word poller.
    for (const char* name : {"timer", "bdapoll"}) {
        auto cfg = fixture_config(name, " c");
        cfg.keys = keys({{300, 'q'}});
        auto on = run(cfg);
        cfg.fast_forward = false;
        auto off = run(cfg);
        EXPECT_EQ(on.exit_code, off.exit_code) << name;
        EXPECT_EQ(on.interrupts.int8, off.interrupts.int8) << name;
        EXPECT_EQ(on.at_exit.bios_ticks, off.at_exit.bios_ticks) << name;
        EXPECT_NEAR(double(on.virtual_us), double(off.virtual_us), 5) << name;
        EXPECT_LT(on.instructions * 100, off.instructions) << name << ": fast-forward skipped the polling";
    }
}

TEST(PcsimTimer, TickHookPacesTheRunAndFeedsKeys) {
    auto cfg = fixture_config("keys");
    std::vector<uint64_t> ticks;
    cfg.hooks.tick_every_us = 10000;
    cfg.hooks.tick = [&](uint64_t t_us) {
        ticks.push_back(t_us);
        if (t_us >= 50000 && ticks.size() == 5) return std::vector<int>{'z', 27};
        return std::vector<int>{};
    };
    auto r = run(cfg);
    EXPECT_EQ(r.end, "exit");
    EXPECT_EQ(r.stdout_text, "z");
    ASSERT_EQ(ticks.size(), 5u);
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], 10000 * (i + 1));
}

// Between blocks of translated code by default; with exact interrupts at
// the instruction where each falls due, inside a block as on a PC.
TEST(PcsimTimer, ExactInterruptsComeInsideABlock) {
    int incs[2] = {}, inside = 0;
    for (bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "exact" : "between blocks");
        auto cfg = fixture_config("exact");
        cfg.exact_interrupts = exact;
        auto r = run(cfg);
        ASSERT_EQ(r.end, "exit") << r.fault;
        EXPECT_EQ(r.interrupts.int8, 200u);
        if (exact) EXPECT_GE(r.exit_code, 150);  // 64 of the loop's 67 instructions lie inside
        else EXPECT_EQ(r.exit_code, 0);
        size_t at = 0x100 + std::filesystem::file_size(cfg.program) - 2;
        ASSERT_EQ(r.segment.size(), 0x10000u);
        incs[exact] = r.segment[at] | r.segment[at + 1] << 8;
        if (exact) inside = r.exit_code.value_or(0);
    }
    // The same time runs as many instructions either way, less the three
    // the handler spends on each interrupt inside (and the rest of the line
    // after the last one): a block stopped inside counts only what of it ran.
    EXPECT_NEAR(int16_t(incs[1] + 3 * inside - incs[0]), 0, 64) << incs[0] << " " << incs[1];
}

TEST(PcsimTimer, HltWaitsForTheNextInterrupt) {
    auto r = run(fixture_config("halt"));
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_NEAR(double(r.virtual_us), 5 * 65536 / 1193182.0 * 1e6, 5);
    EXPECT_LT(r.instructions, 100u);  // the time passed without running anything
    auto cli = run(fixture_config("halt", " c"));
    EXPECT_EQ(cli.end, "fault");
    EXPECT_NE(cli.fault.find("hlt"), std::string::npos);
}

TEST(PcsimTimer, NoInterruptBetweenMovSsAndMovSp) {
    auto r = run(fixture_config("shadow"));
    ASSERT_EQ(r.end, "exit") << r.fault;
    EXPECT_GT(r.interrupts.int8, 20u);  // plenty came during the stack switches
    EXPECT_EQ(r.violation_count, 0u);   // none pushed onto the half-switched stack
}

// A loop whose registers come round the same while memory changes is not
// idle: fast-forward must not skip it, whether the word it counts in lies
// beside its code or in a page of its own. One that only stores what is
// already there (a call's return address) is, and ends with its key.
TEST(PcsimTimer, FastForwardSkipsOnlyWhatCannotDiffer) {
    for (const char* tail : {" c", " f", " s"}) {
        auto cfg = fixture_config("memloop", tail);
        cfg.keys = keys({{2000, 'q'}});
        auto on = run(cfg);
        cfg.fast_forward = false;
        auto off = run(cfg);
        ASSERT_EQ(on.end, "exit") << tail << on.fault;
        EXPECT_EQ(on.exit_code, off.exit_code) << tail;
        EXPECT_NEAR(double(on.virtual_us), double(off.virtual_us), 5) << tail;
        if (tail[1] == 's') EXPECT_LT(on.instructions * 100, off.instructions) << "the idle loop was not skipped";
    }
}
