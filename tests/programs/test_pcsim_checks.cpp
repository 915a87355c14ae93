// pcsim: Ctrl-Break as DOS handles it, the memory checks, determinism and
// the command's exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

#include "test_pcsim_support.h"
#include "test_scratch.h"

using pcsim::run;

TEST(PcsimBreak, ReachesTheProgramsInt23Handler) {
    struct Case { const char* tail; bool ends_by_break; const char* why; } cases[] = {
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
        EXPECT_EQ(r.at_exit.keys_left, 0) << c.why;  // DOS took the break key out of the buffer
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
    struct { uint16_t ip; uint32_t addr, size; } want[] = {{0x10B, 0x180, 2}, {0x119, 0x14000, 1}, {0x124, 0xF0020, 2}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.violations[i].cs, 0x0400);
        EXPECT_EQ(r.violations[i].ip, want[i].ip) << i;
        EXPECT_EQ(r.violations[i].addr, want[i].addr) << i;
        EXPECT_EQ(r.violations[i].size, want[i].size) << i;
    }
    EXPECT_EQ(r.violation_count, 3u);
    EXPECT_TRUE(r.at_exit.vectors_changed.empty());  // the stray write was kept out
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
    for (const char* key : {"exit_code", "end", "virtual_us", "instructions", "screen", "stdout", "stderr",
                            "driver_calls", "callbacks", "pcm_bytes", "pcm_sha256", "underruns", "midi", "pit",
                            "interrupts", "int8", "handler_instructions", "chained", "violations", "at_exit",
                            "vectors_changed", "pit_divisor", "open_files", "dos_blocks", "keys_left",
                            "bios_ticks"})
        EXPECT_NE(voice.find(std::string("\"") + key + "\": "), std::string::npos) << key;
    for (const char* key : {"t_us", "fn", "ax", "bx", "cx", "dx", "di", "es", "out_ax", "out_dx", "record"})
        EXPECT_NE(voice.find(std::string("\"") + key + "\":"), std::string::npos) << key;
    for (const char* key : {"reason", "voice", "result"})
        EXPECT_NE(voice.find(std::string("\"") + key + "\":"), std::string::npos) << key;
    EXPECT_NE(midi.find("\"bytes_sha256\":\"5887aefb"), std::string::npos);
    EXPECT_NE(midi.find("{\"t_us\":4,\"byte\":144}"), std::string::npos);
    auto fault = run(fixture_config("badcall")).to_json();
    EXPECT_NE(fault.find("\"exit_code\": null"), std::string::npos);
    EXPECT_NE(fault.find("\"fault\": \"unsupported DOS call"), std::string::npos);
}

namespace {
struct Cmd { int code; std::string out, err; };
Cmd pcsim_cmd(const std::string& args) {
    ScratchDir scratch;
    std::string errfile = scratch.file("err.txt");
    std::string cmd = std::string(PCSIM_EXE) + " " + args + " 2>" + errfile;
    Cmd c{};
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) c.out.append(buf, n);
    int st = pclose(p);
    c.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(errfile);
    std::stringstream ss;
    ss << e.rdbuf();
    c.err = ss.str();
    return c;
}
}  // namespace

TEST(PcsimCommand, ExitCodesAndMessages) {
    auto help = pcsim_cmd("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--limit-ms N"), std::string::npos);

    struct Case { std::string args; std::string names; } bad[] = {
        {"--frobnicate " + fixture("hello"), "--frobnicate"},
        {"--mips fast " + fixture("hello"), "fast"},
        {"--driver 0x80 " + fixture("hello"), "0x80"},
        {"--keys 10:nokey " + fixture("hello"), "10:nokey"},
        {"--fail read:x " + fixture("hello"), "read:x"},
        {"", "no program"},
        {"/nonexistent/X.COM", "/nonexistent/X.COM"},
    };
    for (auto& c : bad) {
        auto r = pcsim_cmd(c.args);
        EXPECT_EQ(r.code, 125) << c.args;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    auto ok = pcsim_cmd(fixture("hello"));
    EXPECT_EQ(ok.code, 3);
    EXPECT_EQ(ok.out, "out\r\nscreen");
    EXPECT_EQ(ok.err, "err");

    auto limit = pcsim_cmd("--limit-ms 50 --tail ' iw' " + fixture("brk"));
    EXPECT_EQ(limit.code, 124);
    EXPECT_NE(limit.err.find("limit"), std::string::npos);
    auto blocked = pcsim_cmd(fixture("keys"));
    EXPECT_EQ(blocked.code, 124);
    EXPECT_NE(blocked.err.find("blocked"), std::string::npos);
    auto fault = pcsim_cmd(fixture("badcall"));
    EXPECT_EQ(fault.code, 124);
    EXPECT_NE(fault.err.find("AH=30h"), std::string::npos);
}

TEST(PcsimCommand, TraceFileAndOptionsReachTheRun) {
    ScratchDir scratch;
    std::string trace = scratch.file("trace.json");
    auto r = pcsim_cmd("--trace " + trace + " --keys '10:a 20:space 30:esc' --mips 10 " + fixture("keys"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "a ");
    std::ifstream t(trace);
    std::stringstream ss;
    ss << t.rdbuf();
    auto cfg = fixture_config("keys");
    cfg.keys = keys({{10, 'a'}, {20, ' '}, {30, 27}});
    cfg.limit_ms = 600000;
    cfg.mips = 10;
    EXPECT_EQ(ss.str(), run(cfg).to_json());
}
