// pcsim: Ctrl-Break as DOS handles it, the memory checks and determinism.
#include <gtest/gtest.h>

#include <algorithm>

#include <iterator>

#include <fstream>

#include "test_pcsim_support.h"

using pcsim::run;

TEST(PcsimBreak, ReachesTheProgramsInt23Handler) {
    struct Case {
        const char* tail;
        bool ends_by_break;
        const char* why;
    } cases[] = {
        {" ik", false, "IRET: the console call goes on"},
        {" nk", false, "RETF with carry clear: goes on"},
        {" ck", true, "RETF with carry set: DOS ends the program"},
        {" iv", false, "extended checking: noticed in a non-console call"},
        {" cv", true, "extended checking, carry set"},
    };
    for (auto& c : cases) {
        auto cfg = fixture_config("brk", c.tail);
        cfg.limit_ms = 300;
        cfg.keys = keys({{100, pcsim::kBreak}});
        auto r = run(cfg);
        EXPECT_EQ(r.end, "exit") << c.why;
        EXPECT_EQ(r.break_exit, c.ends_by_break) << c.why;
        EXPECT_EQ(r.exit_code, c.ends_by_break ? 0 : 7) << c.why;
        EXPECT_NEAR(double(r.virtual_us), 100000, 50) << c.why;
        EXPECT_EQ(r.at_exit.keys_left, 0) << c.why;               // DOS took the break key out of the buffer
        EXPECT_TRUE(r.at_exit.vectors_changed.empty()) << c.why;  // DOS puts INT 23h back at exit
    }
}

TEST(PcsimBreak, UnnoticedOutsideConsoleCallsWithoutExtendedChecking) {
    auto cfg = fixture_config("brk", " iw");
    cfg.limit_ms = 200;
    cfg.keys = keys({{100, pcsim::kBreak}});
    auto r = run(cfg);
    EXPECT_EQ(r.end, "limit");
    EXPECT_EQ(r.at_exit.keys_left, 1);
}

TEST(PcsimBreak, WithoutAHandlerDosEndsTheProgram) {
    auto cfg = fixture_config("brk", " xk");
    cfg.limit_ms = 300;
    cfg.keys = keys({{100, pcsim::kBreak}});
    auto r = run(cfg);
    EXPECT_EQ(r.end, "exit");
    EXPECT_TRUE(r.break_exit);
    EXPECT_NEAR(double(r.virtual_us), 100000, 50);
}

TEST(PcsimBreak, DirectConsoleInputReadsTheBreakWordUnchecked) {
    // 07h does not check: the 0000h word comes back as an extended key,
    // two zero bytes, and the program reads on to its Esc.
    auto cfg = fixture_config("keys");
    cfg.keys = keys({{10, 'a'}, {20, pcsim::kBreak}, {30, 27}});
    auto r = run(cfg);
    EXPECT_EQ(r.end, "exit");
    EXPECT_FALSE(r.break_exit);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, std::string("a\0\0", 3));

    // As the keyboard handler does, Ctrl-Break first empties the buffer: a
    // key typed just before it is gone.
    cfg.keys = keys({{10, 'a'}, {10, pcsim::kBreak}, {30, 27}});
    r = run(cfg);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, std::string("\0\0", 2));
}

TEST(PcsimChecks, WritesOutsideTheProgramsMemoryAreViolations) {
    auto r = run(fixture_config("poke"));
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.violations.size(), 3u);
    // vector 60h written directly, the byte past the block, the BIOS segment
    struct {
        uint16_t ip;
        uint32_t addr, size;
    } want[] = {{0x10B, 0x180, 2}, {0x119, 0x14000, 1}, {0x124, 0xF0020, 2}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.violations[i].cs, 0x0400);
        EXPECT_EQ(r.violations[i].ip, want[i].ip) << i;
        EXPECT_EQ(r.violations[i].addr, want[i].addr) << i;
        EXPECT_EQ(r.violations[i].size, want[i].size) << i;
    }
    EXPECT_EQ(r.violation_count, 3u);
    EXPECT_TRUE(r.at_exit.vectors_changed.empty());  // the stray write was kept out
}

// Pages the program wrote into many times and then gave back to DOS (the
// emulator's protection changed for them at once): its next store there is
// a violation, named with its instruction.
TEST(PcsimChecks, AStoreIntoMemoryGivenBackIsAViolation) {
    auto cfg = fixture_config("freed");
    auto r = run(cfg);
    ASSERT_EQ(r.exit_code, 0) << r.end << " " << r.fault;
    ASSERT_EQ(r.violations.size(), 1u);
    EXPECT_EQ(r.violation_count, 1u);
    EXPECT_EQ(r.violations[0].size, 2u);
    EXPECT_EQ(r.violations[0].addr % 16, 0u);  // ES:0010h
    // movw $0x1234, %es:0x1010
    std::ifstream in(cfg.program, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> store = {0x26, 0xC7, 0x06, 0x10, 0x10, 0x34, 0x12};
    auto at = std::search(image.begin(), image.end(), store.begin(), store.end());
    ASSERT_NE(at, image.end());
    EXPECT_EQ(r.violations[0].ip, 0x100 + (at - image.begin()));
}

// A page the program owns only in part: its stores there go on to memory,
// and one into the rest of the page is a violation and leaves the byte as
// it was.
TEST(PcsimChecks, AStoreBeyondTheBlockInItsLastPageIsRefused) {
    auto cfg = fixture_config("partpage");
    auto r = run(cfg);
    EXPECT_EQ(r.exit_code, 0) << r.end << " " << r.fault;  // 1: the header byte changed
    ASSERT_EQ(r.violations.size(), 1u);
    EXPECT_EQ(r.violations[0].addr, 0x14080u);
    EXPECT_EQ(r.violations[0].size, 1u);
    // movb %al, %es:0x80
    std::ifstream in(cfg.program, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> store = {0x26, 0xA2, 0x80, 0x00};
    auto at = std::search(image.begin(), image.end(), store.begin(), store.end());
    ASSERT_NE(at, image.end());
    EXPECT_EQ(r.violations[0].ip, 0x100 + (at - image.begin()));
}

// DOS and the BIOS are not reentrant: what the driver's callback asks of
// either, or the program's timer handler of DOS, is listed with the asking
// instruction, and served all the same.
TEST(PcsimChecks, ServicesAskedAtInterruptTimeAreListed) {
    struct Case {
        const char* fixture;
        const char* tail;
        const char* inside;
        int vector;
        uint16_t ah;
        std::vector<uint8_t> code;  // the bytes before cs:ip, or at it
        bool after;                 // cs:ip is a far call's return address
    } cases[] = {
        {"voice", " xK", "callback", 0x21, 0x0B, {0xCD, 0x21}, false},
        {"voice", " xT", "callback", 0x10, 0x0E, {0xCD, 0x10}, false},
        {"voice", " xL", "callback", 0x21, 0x0B, {0xFF, 0x1E, 0x84, 0x00}, true},
        {"timer", " q", "timer", 0x21, 0x0B, {0xCD, 0x21}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + c.tail);
        auto r = run(fixture_config(c.fixture, c.tail));
        ASSERT_EQ(r.end, "exit") << r.fault;
        size_t each = std::string(c.fixture) == "voice" ? r.callbacks.size() : r.interrupts.int8;
        EXPECT_GT(each, 3u);
        EXPECT_EQ(r.unsafe_calls.size(), each);
        EXPECT_EQ(r.unsafe_call_count, each);
        ASSERT_FALSE(r.unsafe_calls.empty());
        const auto& u = r.unsafe_calls.front();
        EXPECT_EQ(u.inside, c.inside);
        EXPECT_EQ(u.vector, c.vector);
        EXPECT_EQ(u.ax >> 8, c.ah);
        EXPECT_EQ(u.cs, 0x0400);
        size_t at = c.after ? u.ip - c.code.size() : u.ip;
        ASSERT_LE(at + c.code.size(), r.segment.size());
        EXPECT_EQ(std::vector<uint8_t>(r.segment.begin() + long(at), r.segment.begin() + long(at + c.code.size())),
                  c.code);
    }
    // Let be: the timer handler's BIOS teletype, the foreground's services.
    auto t = run(fixture_config("timer", " t"));
    EXPECT_EQ(t.screen, std::string(t.interrupts.int8, '.'));
    for (auto& r : {t, run(fixture_config("timer", " c")), run(fixture_config("voice"))}) {
        EXPECT_EQ(r.end, "exit");
        EXPECT_TRUE(r.unsafe_calls.empty());
        EXPECT_EQ(r.unsafe_call_count, 0u);
    }
}

TEST(PcsimChecks, SameInputsGiveTheSameTrace) {
    auto cfg = fixture_config("voice");
    cfg.keys = keys({{150, 'p'}, {250, 'p'}});
    EXPECT_EQ(run(cfg).to_json(), run(cfg).to_json());
    auto t = fixture_config("timer", " c");
    EXPECT_EQ(run(t).to_json(), run(t).to_json());
}

TEST(PcsimChecks, TraceCarriesEveryField) {
    auto voice = run(fixture_config("voice")).to_json();
    auto midi = run(fixture_config("midi")).to_json();
    for (const char* key : {"exit_code",
                            "end",
                            "virtual_us",
                            "instructions",
                            "screen",
                            "stdout",
                            "stderr",
                            "driver_calls",
                            "callbacks",
                            "pcm_bytes",
                            "pcm_sha256",
                            "underruns",
                            "midi",
                            "pit",
                            "interrupts",
                            "int8",
                            "handler_instructions",
                            "chained",
                            "violations",
                            "unsafe_calls",
                            "unsafe_call_count",
                            "at_exit",
                            "vectors_changed",
                            "pit_divisor",
                            "open_files",
                            "dos_blocks",
                            "held_blocks",
                            "held_paras",
                            "keys_left",
                            "bios_ticks",
                            "break_on"})
        EXPECT_NE(voice.find(std::string("\"") + key + "\": "), std::string::npos) << key;
    for (const char* key : {"t_us", "fn", "ax", "bx", "cx", "dx", "di", "es", "out_ax", "out_dx", "record"})
        EXPECT_NE(voice.find(std::string("\"") + key + "\":"), std::string::npos) << key;
    for (const char* key : {"reason", "voice", "result"})
        EXPECT_NE(voice.find(std::string("\"") + key + "\":"), std::string::npos) << key;
    EXPECT_NE(midi.find("\"bytes_sha256\":\"5887aefb"), std::string::npos);
    // The first byte after function 14's 200 ms of patch loading.
    EXPECT_NE(midi.find("{\"t_us\":200017,\"byte\":144}"), std::string::npos);
    auto fault = run(fixture_config("badcall")).to_json();
    EXPECT_NE(fault.find("\"exit_code\": null"), std::string::npos);
    EXPECT_NE(fault.find("\"fault\": \"unsupported DOS call"), std::string::npos);
}
