// Programs that are no sound code at all: whatever the bytes, pcsim ends
// the run with a trace and an exit code of its own, never by a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_pcsim_process.h"
#include "test_pcsim_support.h"
#include "test_scratch.h"

namespace {

std::string unhex(const std::string& hex) {
    std::string b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return b;
}

struct Traced {
    Cmd cmd;
    std::string trace;
};

Traced pcsim_traced(const std::string& args) {
    ScratchDir scratch;
    std::string trace = scratch.file("trace.json");
    Traced t{pcsim_cmd("--trace " + trace + " " + args), ""};
    t.trace = file_text(trace);
    return t;
}

// The fault pcsim reports, as the user sees it and as the trace has it.
void expect_fault(const Traced& t, const std::string& fault, const std::string& what) {
    EXPECT_EQ(t.cmd.code, 124) << what << ": " << t.cmd.err;
    EXPECT_EQ(t.cmd.err, "pcsim: fault: " + fault + "\n") << what;
    EXPECT_NE(t.trace.find("\"end\": \"fault\""), std::string::npos) << what;
    EXPECT_NE(t.trace.find("\"fault\": \"" + fault + "\""), std::string::npos) << what << ": " << t.trace;
}

}  // namespace

TEST(PcsimHostile, InstructionsTheEmulatorCannotTranslateAreInvalid) {
    ScratchDir scratch;
    struct Case {
        const char* hex;
        const char* at;
    } cases[] = {
        {"ffde", "0400:0100"},
        {"ffd8", "0400:0100"},
        {"ffdf", "0400:0100"},
        {"ffe8", "0400:0100"},
        {"ffee", "0400:0100"},
        {"ffef", "0400:0100"},
        // with prefixes, the instruction begins at the first of them
        {"2e66ffde", "0400:0100"},
        {"f3ffe8", "0400:0100"},
        {"26363e646567f0f266ffef", "0400:0100"},
        {"9090ffd8", "0400:0102"},
        // LOCK before a compare with memory (a 386 refuses it too)
        {"f03900", "0400:0100"},
        {"f0a6", "0400:0100"},
        {"f3f0a6", "0400:0100"},
        {"2ef0266738900000", "0400:0100"},
        {"b4009090f066a7", "0400:0104"},
        // ud2 and LOCK before a register compare, which the emulator itself
        // reports as invalid
        {"0f0b", "0400:0100"},
        {"f038c0", "0400:0100"},
        // the bytes only look like one: mov al,0F0h; cmp [bx+si],al; exit
        {"b0f0380090b8004ccd21", nullptr},
        {"b00f23c0b8004ccd21", nullptr},  // mov al,0Fh; and ax,ax; exit
    };
    for (auto& c : cases) {
        std::string prog = scratch.file("P.COM");
        std::ofstream(prog, std::ios::binary) << unhex(c.hex);
        auto t = pcsim_traced(prog);
        if (c.at) expect_fault(t, std::string("invalid instruction at ") + c.at, c.hex);
        else EXPECT_EQ(t.cmd.code, 0) << c.hex << ": " << t.cmd.err;
    }
    // A move to a debug register: a 386 takes it, but the emulator crashes
    // on the breakpoint it sets (here DR7 = 1, DR0 = 0, and DR5 as DR7).
    for (const char* hex : {"66b8010000000f23f8", "0f23ac"}) {
        std::string prog = scratch.file("P.COM");
        std::ofstream(prog, std::ios::binary) << unhex(hex);
        std::string at = hex[0] == '6' ? "0400:0106" : "0400:0100";
        expect_fault(pcsim_traced(prog), "unsupported instruction (a move to a debug register) at " + at, hex);
    }
}

TEST(PcsimHostile, FarThroughRegisterWhereverItHides) {
    auto work = pcsim_traced("--tail ' w' " + fixture("farreg"));
    expect_fault(work, "invalid instruction at 0400:0125", "after work");
    EXPECT_EQ(work.cmd.out, "x");

    auto operand = pcsim_cmd("--tail ' o' " + fixture("farreg"));
    EXPECT_EQ(operand.code, 0) << operand.err;
    expect_fault(pcsim_traced("--tail ' j' " + fixture("farreg")), "invalid instruction at 0400:013B", "jumped into");
    expect_fault(pcsim_traced("--tail ' s' " + fixture("farreg")), "invalid instruction at 0400:2000", "rewritten");
    expect_fault(pcsim_traced("--tail ' f' " + fixture("farreg")), "invalid instruction at 0400:F000", "not owned");
    auto changed = pcsim_cmd("--tail ' c' " + fixture("farreg"));
    EXPECT_EQ(changed.code, 7) << changed.err;
}

TEST(PcsimHostile, CodeStoringIntoItselfKeepsTheClockGoingForward) {
    // pusha, then the zeros after it: add [bx+si],al stores into the running
    // code at 100h again and again, through 64 KB, until INT 1 (F1h) runs.
    ScratchDir scratch;
    std::string prog = scratch.file("P.COM");
    std::ofstream(prog, std::ios::binary) << unhex("60");
    auto t = pcsim_traced("--limit-ms 50 " + prog);
    expect_fault(t, "unsupported interrupt INT 01h (AX=00FFh) at 0400:C004", "pusha");
    auto us = t.trace.find("\"virtual_us\": ");
    ASSERT_NE(us, std::string::npos);
    EXPECT_LT(std::stoull(t.trace.substr(us + 14)), 50000u) << t.trace.substr(us, 40);
}
