// pcsim and code that writes over itself: the emulator must run what the
// program stored, and a program that keeps storing into the code it runs
// must end like any other, by its limit, with its trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/wait.h>

#include "test_pcsim_support.h"
#include "test_scratch.h"

using pcsim::run;

namespace {
std::string write_com(const ScratchDir& dir, const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}
}  // namespace

TEST(PcsimCode, StoresIntoCodeReachWhatRuns) {
    // instructions: each one run once, counted once (0: not counted here)
    struct Case {
        const char* tail;
        int code;
        uint64_t instructions;
        const char* why;
    } cases[] = {
        {" n", 7, 7, "the instruction right after the store"},
        {" l", 132, 1410, "an immediate patched before each of 200 calls"},
        {" a", 9, 19, "the store through another segment"},
        {" c", 42, 0, "rep movsb over a routine that has run"},
        {" s", 9, 0, "a page the program owns only in part"},
    };
    for (auto& c : cases) {
        auto r = run(fixture_config("smc", c.tail));
        EXPECT_EQ(r.end, "exit") << c.why << ": " << r.fault;
        EXPECT_EQ(r.exit_code, c.code) << c.why;
        if (c.instructions) EXPECT_EQ(r.instructions, c.instructions) << c.why;
        EXPECT_TRUE(r.violations.empty()) << c.why;
    }
}

// Loops that store into their own bytes, each made of a few bytes:
//   add [bx+si],al storing into itself (si = 107h), AL = 0;
//   a jump back into the zero bytes of the PSP, whose add [bx+si],al store
//   into the jump at 100h;
//   a new stack, sti, and a jump into the PSP's zeros again;
//   inc byte [si] on the immediate of the next instruction: the bytes
//   change at every pass, so each pass is translated again, and the run
//   fills the emulator's translation buffer more than once.
TEST(PcsimCode, LoopsStoringIntoThemselvesEndAtTheLimit) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t limit_ms;
    } cases[] = {
        {"SELF.COM", {0xBE, 0x07, 0x01, 0x31, 0xDB, 0x31, 0xC0, 0x00, 0x00, 0xEB, 0xFC}, 250},
        {"PSP.COM", {0xEB, 0x92}, 250},
        {"STACK.COM", {0xFA, 0xBC, 0x90, 0x90, 0xFB, 0x73, 0xB6}, 250},
        {"REWRITE.COM", {0xBE, 0x06, 0x01, 0xFE, 0x04, 0xB0, 0x00, 0xEB, 0xFA}, 150},
    };
    for (auto& c : cases) {
        pcsim::Config cfg;
        cfg.program = write_com(dir, c.name, c.bytes);
        cfg.limit_ms = c.limit_ms;
        auto r = run(cfg);
        EXPECT_EQ(r.end, "limit") << c.name << ": " << r.fault;
        EXPECT_FALSE(r.exit_code) << c.name;
        EXPECT_NEAR(double(r.virtual_us), double(c.limit_ms * 1000), 5) << c.name;
        // 20 MIPS: every instruction of the limit ran, to the end of its block.
        EXPECT_GE(r.instructions, c.limit_ms * 20000) << c.name;
        EXPECT_LE(r.instructions, c.limit_ms * 20000 + 64) << c.name;
        EXPECT_TRUE(r.violations.empty()) << c.name;
    }
}

// xor cs:[si],10h with SI at its own first byte, 3000 times round a loop:
// each pass changes the instruction's own prefix (CS, DS), so the store
// stops it every time, long after pcsim has turned to one instruction a
// block. Each run is still counted once.
TEST(PcsimCode, AnInstructionStoringIntoItselfCountsOnceEachPass) {
    ScratchDir dir;
    pcsim::Config cfg;
    cfg.program = write_com(
        dir, "TOGGLE.COM",
        {0xB9, 0xB8, 0x0B, 0xBE, 0x06, 0x01, 0x2E, 0x80, 0x34, 0x10, 0xE2, 0xFA, 0xB8, 0x07, 0x4C, 0xCD, 0x21});
    auto r = run(cfg);
    EXPECT_EQ(r.end, "exit") << r.fault;
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.instructions, 2u + 3000 * 2 + 2);
    EXPECT_TRUE(r.violations.empty());
}

TEST(PcsimCode, CommandWritesTheTraceOfASelfStoringLoop) {
    ScratchDir dir;
    std::string com = write_com(dir, "STACK.COM", {0xFA, 0xBC, 0x90, 0x90, 0xFB, 0x73, 0xB6});
    std::string trace = dir.file("t.json");
    std::string cmd = std::string(PCSIM_EXE) + " --limit-ms 250 --trace " + trace + " " + com + " 2>/dev/null";
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 124);
    std::ifstream in(trace);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("\"end\": \"limit\""), std::string::npos);
    EXPECT_NE(ss.str().find("\"virtual_us\": 250000,"), std::string::npos);
}
