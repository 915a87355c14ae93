// DOSTEST.COM in pcsim: each piece of the DOS target seen from outside.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/pcsim.h"
#include "test_scratch.h"

namespace fs = std::filesystem;

namespace {
// Gives the baseline that the tests adjust before they run it. The voice test alone sets a nonzero
// driver vector, and the others add a drive, keys, a command tail or faults.
pcsim::Config dostest(std::vector<std::string> args) {
    pcsim::Config cfg;
    cfg.program = PV_BUILD_DIR "/DOSTEST.COM";
    cfg.args = std::move(args);
    cfg.driver_vector = 0;
    cfg.limit_ms = 20000;
    return cfg;
}

// Uses EXPECT throughout, so one leak doesn't hide the next and the caller's own checks still run.
// The exit code is left to the caller, because it differs by test: 7 after the full run, 2 after a
// failed open.
void expect_clean_exit(const pcsim::Result& r) {
    EXPECT_EQ(r.end, "exit") << r.fault;
    EXPECT_EQ(r.violation_count, 0u);
    EXPECT_TRUE(r.at_exit.vectors_changed.empty());
    EXPECT_EQ(r.at_exit.dos_blocks, 0);
    EXPECT_EQ(r.at_exit.held_blocks, 0);
    EXPECT_EQ(r.at_exit.open_files, 0);
}
}  // namespace

TEST(DosTarget, StartupCallsFarMemoryHeapAndFormats) {
    auto r = pcsim::run(dostest({"one", "two"}));
    expect_clean_exit(r);
    EXPECT_EQ(r.exit_code, 7);
    // The whole text is compared, so order and line ends count. The number after each bracketed
    // fmt line is the length of the text between the brackets: "trunc" gives 5.
    EXPECT_EQ(r.stdout_text,
              "bss: zero\r\n"
              "argc: 3\r\n"
              "argv[0]: C:\\DOSTEST.COM\r\n"
              "argv[1]: one\r\n"
              "argv[2]: two\r\n"
              "psp: ours\r\n"
              "shrunk: yes\r\n"
              "intcall vector: ok\r\n"
              "intcall open missing: cf=1 ax=2\r\n"
              "intcall keeps IF: yes\r\n"
              "farcall: ax=c eax_high=1234 cx=1111 dx=2222 si=6161 di=5151 bp=7071 es=1111 cf=1\r\n"
              "farcall ds back: yes\r\n"
              "huge_norm: 11230004\r\n"
              "huge_add: 20010000\r\n"
              "huge fill: ok end=11170000\r\n"
              "peek: 89abcdef 89ab 23 4567\r\n"
              "farmalloc edge: zero=0 huge=0\r\n"
              "heap: ok merged=yes big=yes huge=no\r\n"
              "fmt1: [-42|   42|42   |-0042|4000000000] 32\r\n"
              "fmt2: [beef|000a|12345678|-2147483648|4294967295] 41\r\n"
              "fmt3: [ab|    ab|ab    |z|%] 20\r\n"
              "fmt4: [trunc] 5\r\n"
              "fmt5: -1\r\n"
              "line\r\n"
              "break\r\n");
    EXPECT_EQ(r.stderr_text, "to stderr 5\r\nend\r\n");
}

TEST(DosTarget, CommandTailSplitsOnBlanksAndTabs) {
    auto cfg = dostest({});
    // Runs of blanks and tabs count as one separator, and those at either end add no empty
    // argument: three words plus argv[0] make argc 4.
    cfg.tail = "  a\t\tbc   d ";
    auto r = pcsim::run(cfg);
    EXPECT_NE(r.stdout_text.find("argc: 4\r\nargv[0]: C:\\DOSTEST.COM\r\nargv[1]: a\r\nargv[2]: bc\r\nargv[3]: d\r\n"),
              std::string::npos)
        << r.stdout_text;
    cfg.tail = "";
    r = pcsim::run(cfg);
    EXPECT_NE(r.stdout_text.find("argc: 1\r\n"), std::string::npos) << r.stdout_text;
}

TEST(DosTarget, StreamReadsAcrossRefillsAndReportsErrors) {
    constexpr size_t kBuf = 1024;  // one DOS read
    // Order matters in this sum, so swapped or repeated bytes show up as well as missing ones. It
    // wraps at 32 bits and must match the sum the program prints.
    auto sum_of = [](const std::vector<uint8_t>& d, size_t n) {
        uint32_t s = 0;
        for (size_t i = 0; i < n; i++) s = s * 31 + d[i];
        return s;
    };
    // {size, the Nth DOS read fails (0: none)}. A failed read ends the
    // bytes as an error; so does none after the end, where a read that
    // is made anyway would fail (the last case).
    const std::vector<std::pair<size_t, int>> cases = {{0, 0},     {1, 0},     {kBuf, 0},  {kBuf + 1, 0},
                                                       {10000, 0}, {10000, 2}, {10000, 1}, {1000, 3}};
    for (auto [size, read_n] : cases) {
        SCOPED_TRACE("size " + std::to_string(size) + " failing read " + std::to_string(read_n));
        ScratchDir scratch;
        const fs::path& d = scratch.path();
        std::vector<uint8_t> data(size);
        // The shifted term keeps 256-byte blocks from repeating: data[0] is 0, data[256] is 1 and
        // data[1024] is 4. Without it every full buffer would hold the same bytes, and a refill
        // that delivered old data could go unseen.
        for (size_t i = 0; i < size; i++) data[i] = uint8_t(i * 13 + (i >> 8));
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the simulated program opens the file.
        std::ofstream(d / "data.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), size);
        auto cfg = dostest({"file", "DATA.BIN"});
        cfg.drive = d.string();
        cfg.faults.read_n = read_n;
        auto r = pcsim::run(cfg);
        expect_clean_exit(r);
        EXPECT_EQ(r.exit_code, 0);
        // The reads made: one per full or partial buffer, and the one that finds the end.
        size_t reads = (size + kBuf - 1) / kBuf + 1;
        // A fault set past the last read never fires: 1000 bytes take 2 reads, so failing the
        // third leaves the run whole.
        bool failed = read_n && size_t(read_n) <= reads;
        // Only the buffers before the failed read arrive: with 10000 bytes, failing read 2 leaves
        // 1024 and failing read 1 leaves 0.
        size_t got = failed ? std::min(size, kBuf * (read_n - 1)) : size;
        char line[120];
        std::snprintf(line, sizeof line, "read: %zu bytes sum=%x\r\nagain: -1 -1 error=%d\r\nclose: 0\r\n", got,
                      sum_of(data, got), failed ? 1 : 0);
        EXPECT_EQ(r.stdout_text, line);
    }
}

TEST(DosTarget, StreamOpenFailsForMissingFileAndInjectedFault) {
    ScratchDir scratch;
    const fs::path& d = scratch.path();
    std::ofstream(d / "there.bin") << "x";
    // Two causes must look the same to the program: a name that isn't there, and a file that
    // exists but whose open is made to fail.
    for (auto [name, fault] : {std::pair{"MISSING.BIN", false}, std::pair{"THERE.BIN", true}}) {
        auto cfg = dostest({"file", name});
        cfg.drive = d.string();
        cfg.faults.open = fault;
        auto r = pcsim::run(cfg);
        expect_clean_exit(r);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.stdout_text, "open: failed\r\n");
    }
}

TEST(DosTarget, FarCallbackThunkOnForeignStackKeepsCallerRegisters) {
    auto r = pcsim::run(dostest({"callback"}));
    expect_clean_exit(r);
    EXPECT_EQ(r.stdout_text,
              "callback: ax=101 args=ok written=c0ffee42 private_stack=yes\r\n"
              "callback kept: ds=yes bp=1357 si=2468 di=3579 ss=yes sp=1008\r\n");
}

// The driver is 16-bit code and keeps only the low halves of what it
// interrupts: the entry itself must keep the upper halves of the
// foreground's 32-bit registers.
TEST(DosTarget, CallbacksAtInterruptTimeKeepTheForegroundsRegisters) {
    auto cfg = dostest({"voice"});
    cfg.driver_vector = 0x7B;
    auto r = pcsim::run(cfg);
    expect_clean_exit(r);
    // Each register has its own nonzero upper half, so a half that is cleared or lands in another
    // register changes this line.
    EXPECT_EQ(r.stdout_text,
              "voice: calls=4\r\n"
              "regs: a1a10001 b2b20002 c3c30003 d4d40004 e5e50005 f6f60006 97970007\r\n");
    std::vector<int> reasons;
    for (auto& c : r.callbacks) reasons.push_back(c.reason);
    EXPECT_EQ(reasons, (std::vector<int>{1, 2, 1, 0}));
}

TEST(DosTarget, TimerThunkCountsAndChainsToTheBiosHandler) {
    auto r = pcsim::run(dostest({"int8"}));
    expect_clean_exit(r);
    // 1000 interrupts of 1193 counts: the 65536-count BIOS tick passes 18 times.
    EXPECT_EQ(r.stdout_text, "int8: ticks=1000 chained=18 bios=18\r\n");
    EXPECT_GE(r.interrupts.int8, 1000u);
    // Worked out from the interrupts actually counted, which may exceed the 1000 the program
    // reports.
    EXPECT_EQ(r.interrupts.chained, r.interrupts.int8 * 1193 / 65536);
    ASSERT_GE(r.pit.size(), 6u);
    std::vector<std::pair<int, int>> pit;
    for (auto& w : r.pit) pit.push_back({w.port, w.value});
    // Two settings of timer channel 0, each a mode byte and then the count, low byte first: 0x04A9
    // is 1193, and a count of 0 means 65536, the BIOS rate.
    std::vector<std::pair<int, int>> want = {{0x43, 0x36}, {0x40, 0xA9}, {0x40, 0x04},
                                             {0x43, 0x36}, {0x40, 0x00}, {0x40, 0x00}};
    EXPECT_EQ(pit, want);
    EXPECT_EQ(r.at_exit.pit_divisor, 65536u);
    if (r.interrupts.int8)
        std::printf("[ info ] INT 8: %.1f instructions a tick in the program's handler\n",
                    double(r.interrupts.handler_instructions) / double(r.interrupts.int8));
}

TEST(DosTarget, CtrlBreakReachesTheHandler) {
    // Handler answers 1: the program goes on and sees the next key.
    auto cfg = dostest({"break", "1"});
    cfg.keys = {{100, pcsim::kBreak}, {300, 'q'}};
    auto r = pcsim::run(cfg);
    expect_clean_exit(r);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.break_exit);
    EXPECT_EQ(r.stdout_text, "waiting\r\nbreaks: 1\r\n");

    // Handler answers 0: DOS ends the program; the heap and INT 23h go back.
    cfg = dostest({"break", "0"});
    cfg.keys = {{100, pcsim::kBreak}, {300, 'q'}};
    r = pcsim::run(cfg);
    // The shared exit check isn't used here, since DOS and not the program ends this run. The key
    // after the break is never reported, so "waiting" is the only output.
    EXPECT_TRUE(r.break_exit);
    EXPECT_EQ(r.stdout_text, "waiting\r\n");
    EXPECT_EQ(r.violation_count, 0u);
    EXPECT_EQ(r.at_exit.dos_blocks, 0);
    EXPECT_TRUE(r.at_exit.vectors_changed.empty());
}

TEST(DosTarget, NoDosMemoryReachesMallocAndFarmalloc) {
    auto cfg = dostest({"nomem"});
    // Startup itself must survive this fault: the program still has to print its line and exit
    // normally.
    cfg.faults.dosmem = true;
    auto r = pcsim::run(cfg);
    expect_clean_exit(r);
    EXPECT_EQ(r.stdout_text, "nomem: malloc=null farmalloc=null\r\n");
}

TEST(DosTarget, WritesOutsideOurMemoryAreViolations) {
    struct Case {
        const char *seg, *off;
        uint32_t addr;
    };
    // The arguments are a hex segment and offset, and the address is segment * 16 + offset:
    // 9000:10 gives 0x90010.
    for (auto c : {Case{"9000", "10", 0x90010}, Case{"0", "20", 0x20}}) {
        auto r = pcsim::run(dostest({"write", c.seg, c.off}));
        // Must be an ASSERT, because the lines below read the first element. The shared exit check
        // would fail here, as it wants no violations.
        ASSERT_GE(r.violations.size(), 1u) << c.seg << ":" << c.off;
        EXPECT_EQ(r.violations[0].addr, c.addr);
        EXPECT_EQ(r.violations[0].size, 1u);
    }
}
