// Programs that are no sound code at all: whatever the bytes, pcsim ends
// the run with a trace and an exit code of its own, never by a crash.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    EXPECT_EQ(t.cmd.err.find("pcsim: fault: " + fault + " (AX="), 0u) << what << ": " << t.cmd.err;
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
    // (it reads the text screen's blanks at B800h on its way)
    expect_fault(t, "divide error at 0400:C002", "pusha");
    auto us = t.trace.find("\"virtual_us\": ");
    ASSERT_NE(us, std::string::npos);
    EXPECT_LT(std::stoull(t.trace.substr(us + 14)), 50000u) << t.trace.substr(us, 40);
}

namespace {
std::string put_com(const ScratchDir& scratch, const std::string& hex, const std::string& name = "P.COM") {
    std::string prog = scratch.file(name);
    std::ofstream(prog, std::ios::binary) << unhex(hex);
    return prog;
}
// The programs that call the driver begin by taking its entry from vector
// 7Bh into `hook` (their first 18 bytes): xor ax,ax; mov es,ax;
// mov ax,es:[1ECh]; mov [hook],ax; mov ax,es:[1EEh]; mov [hook+2],ax.
// This one starts a voice on a 64-byte buffer at CS:2000h, or with tail " r"
// at FFFF:FFF0 (its far call returns to 013Ch); its callback at 013Fh
// answers reason 1 with 256 bytes at FFFF:FFF0.
const std::string kVoicePastMemory =
    "31c08ec026a1ec01a36f0126a1ee01a371018c0e75018c0e79018c0e8d01803e820072750cc7067301f0ffc7067501ffff0e07bf730131c0ff"
    "1e6f01f4ebfd5589e5837e06017523c7060000f0ffc70602"
    "00ffffc70604000001c70606000000c7060800401fb801005dcb31c05dcb000000000020000000100000400000000000000007"
    "ff0f401f0000003f010000";
}  // namespace

TEST(PcsimHostile, DriverAccessPastTheEndOfMemoryIsAFault) {
    ScratchDir scratch;
    struct Case {
        std::string hex, tail, fault;
    } cases[] = {
        // function 0 with ES:DI = FFFF:FFFE: the record's fields lie past 10FFEFh
        {"31c08ec026a1ec01a3250126a1ee01a32701b8ffff8ec0bffeff31c0ff1e2501b8004ccd2100000000", "",
         "driver function 0 (return address 0400:0120): its record at FFFF:FFFE (28 bytes) runs past the end of "
         "memory"},
        // function 10 with ES:DI = FFFF:0020 and BX:DX = 64 KB
        {"31c08ec026a1ec01a32b0126a1ee01a32d01b8ffff8ec0bf2000bb010031d2b80a00ff1e2b01b8004ccd2100000000", "",
         "driver function 10 (return address 0400:0126): its track at FFFF:0020 (65536 bytes) runs past the end of "
         "memory"},
        {kVoicePastMemory, " r",
         "driver function 0 (return address 0400:013C): its buffer at FFFF:FFF0 (64 bytes) runs past the first "
         "megabyte"},
        {kVoicePastMemory, " c", "driver callback handed over 256 bytes at FFFF:FFF0, past the end of memory"},
    };
    for (auto& c : cases) {
        std::string prog = put_com(scratch, c.hex);
        auto t = pcsim_traced("--limit-ms 100 --tail '" + c.tail + "' " + prog);
        expect_fault(t, c.fault, c.fault.substr(0, 20));
    }
}

TEST(PcsimHostile, WhatARunKeepsIsBounded) {
    // The first N of each list and text, and a count of them all.
    auto help = pcsim_cmd("--help-trace").out;
    EXPECT_NE(help.find("the first 100000"), std::string::npos) << help;
    EXPECT_NE(help.find("the first 65536 bytes"), std::string::npos) << help;
    ScratchDir scratch;
    struct Case {
        const char* what;
        int ms;
        std::string hex;
        std::vector<std::string> lists;  // each with its count beside it
        std::string count;
    } cases[] = {
        {"cli; out 43h,al; jmp", 1000, "fae643ebfc", {"pit"}, "pit_count"},
        {"driver function 16 in a loop",
         1000,
         "31c08ec026a1ec01a31e0126a1ee01a32001b81000b99000ff1e1e01ebf400000000",
         {"driver_calls", "midi"},
         "midi_count"},
        {"2-byte buffers at 65535 Hz",
         8000,
         "31c08ec026a1ec01a35a0126a1ee01a35c018c0e60018c0e64018c0e78010e07bf5e0131c0ff1e5a01f4ebfd5589e5837e0601"
         "7521c706000000208c0e0200c70604000200c70606000000c7060800ffffb801005dcb31c05dcb00000000002000000010000002"
         "0000000000000007ff0fffff0000002c010000",
         {"callbacks", "buffers"},
         "callback_count"},
    };
    for (auto& c : cases) {
        auto t = pcsim_traced("--limit-ms " + std::to_string(c.ms) + " " + put_com(scratch, c.hex));
        EXPECT_EQ(t.cmd.code, 124) << c.what << ": " << t.cmd.err;
        EXPECT_EQ(trace_member(t.trace, "end"), "\"limit\"") << c.what;
        for (auto& l : c.lists) EXPECT_EQ(trace_items(t.trace, l), 100000u) << c.what << ": " << l;
        EXPECT_GT(trace_number(t.trace, c.count), 200000u) << c.what;
        EXPECT_NE(trace_number(t.trace, c.count), ~0ull) << c.what;
        EXPECT_LT(t.trace.size(), 32u << 20) << c.what;
    }
    // 64 KB DOS writes in a loop, and the BIOS teletype: what reached the
    // host is all there is, the trace keeps the start of it.
    for (auto [hex, stream] :
         {std::pair{"b440bb0100b9ffff31d2cd21ebf2", "stdout"}, std::pair{"b440bb0200b9ffff31d2cd21ebf2", "stderr"},
          std::pair{"b8410ecd10ebf9", "screen"}}) {
        auto t = pcsim_traced("--limit-ms 2000 " + put_com(scratch, hex));
        EXPECT_EQ(t.cmd.code, 124) << stream;
        uint64_t n = trace_number(t.trace, std::string(stream) + "_bytes");
        EXPECT_GT(n, 65536u) << stream;
        EXPECT_NE(n, ~0ull) << stream;
        if (std::string(stream) == "stdout") EXPECT_EQ(t.cmd.out.size(), n);
        if (std::string(stream) == "screen")
            EXPECT_EQ(trace_member(t.trace, "screen"), "\"" + std::string(65536, 'A') + "\"");
        EXPECT_LT(t.trace.size(), 4u << 20) << stream;  // the kept text, and its pieces with their times
    }
}

TEST(PcsimHostile, VectorSetsAreBoundedToo) {
    ScratchDir scratch;
    pcsim::Config cfg;
    cfg.program = put_com(scratch, "b8602531d2cd21ebf7");  // mov ax,2560h; xor dx,dx; int 21h; jmp
    cfg.limit_ms = 1000;
    auto r = pcsim::run(cfg);
    EXPECT_EQ(r.end, "limit");
    EXPECT_EQ(r.vector_sets.size(), 100000u);
    EXPECT_GT(r.vector_set_count, 200000u);
}

TEST(PcsimHostile, ServicesTakeVirtualTime) {
    ScratchDir scratch;
    // Driver function 10 over 960 KB in a loop: a byte of a track costs
    // time, so 10 ms of it see few calls.
    auto track = pcsim_traced(
        "--limit-ms 10 " +
        put_com(scratch, "31c08ec026a1ec01a3260126a1ee01a3280131c08ec031ffbb0f0031d2b80a00ff1e2601ebec00000000"));
    EXPECT_EQ(track.cmd.code, 124) << track.cmd.err;
    EXPECT_EQ(trace_member(track.trace, "end"), "\"limit\"");
    EXPECT_LE(trace_items(track.trace, "driver_calls"), 2u);

    // Opening a missing name in a loop costs the same whatever the folder
    // holds, and more than the few instructions of the loop.
    std::string prog = put_com(scratch, "b8003dba0a01cd21ebf64e4f46494c452e54585400");
    std::filesystem::create_directory(scratch.file("empty"));
    std::filesystem::create_directory(scratch.file("full"));
    for (int i = 0; i < 20000; ++i) std::ofstream(scratch.file("full/F" + std::to_string(i) + ".TXT"));
    auto empty = pcsim_traced("--limit-ms 50 --drive " + scratch.file("empty") + " " + prog);
    auto full = pcsim_traced("--limit-ms 50 --drive " + scratch.file("full") + " " + prog);
    EXPECT_EQ(trace_member(full.trace, "end"), "\"limit\"");
    EXPECT_EQ(trace_number(empty.trace, "instructions"), trace_number(full.trace, "instructions"));
    EXPECT_LT(trace_number(full.trace, "instructions"), 50 * 20000 / 10);
}

TEST(PcsimHostile, WallClockLimitEndsARunWithItsTrace) {
    // cli; jmp $ at the fastest CPU, with no virtual limit in reach: only
    // the wall-clock limit ends it. (timeout keeps a hang from stalling the tests.)
    ScratchDir scratch;
    std::string prog = put_com(scratch, "faebfe");
    std::string trace = scratch.file("t.json");
    Cmd c = shell_cmd("timeout 120 " + std::string(PCSIM_EXE) +
                      " --limit-wall 1 --mips 100000 --limit-ms 1099511627776 --trace " + trace + " " + prog);
    EXPECT_EQ(c.code, 124) << c.err;
    EXPECT_EQ(c.err, "pcsim: stopped at the wall-clock limit of 1 s\n");
    EXPECT_EQ(trace_member(file_text(trace), "end"), "\"wall\"");
    auto help = pcsim_cmd("--help").out;
    EXPECT_NE(help.find("--limit-wall S"), std::string::npos);
}

TEST(PcsimHostile, NothingOpensOutsideTheDrive) {
    ScratchDir scratch;
    namespace fs = std::filesystem;
    std::string d = scratch.file("drive");
    fs::create_directories(d + "/SUB");
    std::ofstream(d + "/OK.TXT") << "fine";
    std::ofstream(d + "/SUB/IN.TXT") << "in";
    fs::create_symlink("/", d + "/ROOT");
    fs::create_symlink("/etc/passwd", d + "/PW");
    fs::create_symlink("/proc/self/environ", d + "/ENV");
    fs::create_symlink("OK.TXT", d + "/SAME.TXT");  // even one that stays inside
    fs::create_symlink("..", d + "/SUB/UP");
    fs::create_symlink("/dev/zero", d + "/ZERO");
    ASSERT_EQ(mkfifo((d + "/FIFO").c_str(), 0600), 0);  // no writer: an open would wait forever
    struct Case {
        const char* name;
        int code;  // the fixture's: 1 when the open fails, else the file's size
        const char* out;
    } cases[] = {
        {"OK.TXT", 4, "fine"},        {"ok.txt", 4, "fine"}, {"SUB\\IN.TXT", 2, "in"}, {"SUB\\..\\OK.TXT", 4, "fine"},
        {"ROOT\\etc\\passwd", 1, ""}, {"PW", 1, ""},         {"ENV", 1, ""},           {"SAME.TXT", 1, ""},
        {"SUB\\UP\\OK.TXT", 1, ""},   {"ZERO", 1, ""},       {"FIFO", 1, ""},          {"SUB", 1, ""},
    };
    for (auto& c : cases) {
        auto r = shell_cmd("timeout 60 " + std::string(PCSIM_EXE) + " --drive " + d + " --tail ' " + c.name + "' " +
                           fixture("files"));
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, 4), c.out) << c.name;
    }
}

TEST(PcsimHostile, CardMemoryDoesNotWrap) {
    // Function 19 asked for FFFF:FFFFh bytes: no memory (0), not 20h; the
    // exit code is AL|AH|DL|DH of what it returned.
    ScratchDir scratch;
    auto t = pcsim_traced(
        put_com(scratch, "31c08ec026a1ec01a3290126a1ee01a32b01bbffffbaffffb81300ff1e290108d008f008e0b44ccd2100000000"));
    EXPECT_EQ(t.cmd.code, 0) << t.cmd.err;
    EXPECT_NE(t.trace.find("\"out_ax\":\"0x0000\",\"out_dx\":\"0x0000\""), std::string::npos) << t.trace;
}

namespace {
// pcsim with its standard output and error on a terminal (a raw one, so
// that what pcsim writes arrives as it is), in locale LOCALE: what the
// terminal got.
std::string on_terminal(const std::string& locale, const std::vector<std::string>& args) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        termios t{};
        tcgetattr(0, &t);
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
        setenv("LC_ALL", locale.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(PCSIM_EXE)};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PCSIM_EXE, argv.data());
        _exit(127);
    }
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    return got;
}
}  // namespace

TEST(PcsimHostile, ControlCharactersShowOnATerminal) {
    // Writes "a ESC]0;t BEL b ESC[2J NUL CR LF TAB BS DEL 9Bh z" to standard
    // output: on a terminal the escapes show as text (CR, LF, BS, tab and
    // BEL act), the code page's 9Bh as its character or in cat -v's form;
    // the trace keeps the bytes.
    ScratchDir scratch;
    std::string prog = put_com(scratch,
                               "b440bb0100b91400ba1201cd21b8004ccd21"
                               "611b5d303b7407621b5b324a000d0a09087f9b7a");
    std::string trace = scratch.file("t.json");
    EXPECT_EQ(on_terminal("C.UTF-8", {"--trace", trace, prog}), "a^[]0;t\ab^[[2J^@\r\n\t\b^?\xc2\xa2z");
    EXPECT_EQ(trace_member(file_text(trace), "stdout"),
              "\"a\\u001b]0;t\\u0007b\\u001b[2J\\u0000\\r\\n\\t\\u0008\\u007f\\u009bz\"");
    EXPECT_EQ(on_terminal("C", {prog}), "a^[]0;t\ab^[[2J^@\r\n\t\b^?M-^[z");
    EXPECT_EQ(pcsim_cmd(prog).out, unhex("611b5d303b7407621b5b324a000d0a09087f9b7a"));  // not a terminal: as written
}
