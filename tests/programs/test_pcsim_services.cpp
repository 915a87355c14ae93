// What a DOS developer's program finds in pcsim: the console, keyboard,
// video and clock services, faults that say where and with what
// registers, and the files the command writes, checked before the run.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "test_pcsim_process.h"
#include "test_pcsim_support.h"
#include "test_scratch.h"

namespace {
const char* kConsoleKeys = "--keys '10:a 20:c 30:h 31:i 32:enter 1000:k' ";
}

TEST(PcsimServices, ConsoleKeyboardVideoAndClock) {
    ScratchDir scratch;
    std::string trace = scratch.file("t.json");
    auto r = pcsim_cmd(std::string(kConsoleKeys) + "--trace " + trace + " " + fixture("console"));
    // 18 ticks of the BIOS clock, 0.98 s: 2Ch says 0:00:00.98.
    EXPECT_EQ(r.code, 98) << r.err;
    // (the teletype's T reaches standard output too, as the screen's text)
    EXPECT_EQ(r.out, "hello!xnabChi\r2hizk03T51211");
    auto t = file_text(trace);
    EXPECT_EQ(trace_member(t, "stdout"), "\"hello!xnabChi\\r2hizk0351211\"");
    EXPECT_EQ(trace_member(t, "screen"), "\"T\"");
    // Video memory is the program's: its D and the teletype's T on the screen, no violation.
    std::string screen = std::regex_replace(trace_member(t, "text_screen"), std::regex("\n *"), "");
    EXPECT_EQ(screen, "[\"\",\"\",\"D\",\"\",\"\",\"          T\"]");
    EXPECT_EQ(trace_number(t, "violation_count"), 0u);

    // Without the last key, INT 16h waits for ever: blocked, as DOS's 01h is.
    auto blocked = pcsim_cmd("--keys '10:a 20:c 30:h 31:i 32:enter' " + fixture("console"));
    EXPECT_EQ(blocked.code, 124);
    EXPECT_NE(blocked.err.find("blocked"), std::string::npos) << blocked.err;

    auto help = pcsim_cmd("--help").out;
    for (const char* s : {"01h 02h 06h 07h 08h 09h 0Ah 0Bh", "2Ah 2Ch", "INT 16h  00h", "0Fh video mode", "31h 4Ch",
                          "48h 49h 4Ah", "PSP:2Ch"})
        EXPECT_NE(help.find(s), std::string::npos) << s;
}

TEST(PcsimServices, AChainedHandlerGetsTheServicesFlags) {
    // INT 16h hooked by a handler that jumps on to the old vector (the BIOS
    // stub), then AH=01h with no key and ZF clear before: ZF comes back set
    // through the stub's IRET, and the program prints z.
    ScratchDir scratch;
    std::string
        hex =
            "b81635cd21891e38018c063a01b81625ba3301cd21b00108c0b401cd167506b27ab402cd21b81625c5163801cd21b8004ccd212eff"
            "2e380100000000",
        bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::ofstream(scratch.file("C.COM"), std::ios::binary) << bytes;
    auto r = pcsim_cmd(scratch.file("C.COM"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "z");
}

TEST(PcsimServices, EveryFaultSaysWhereAndWithWhatRegisters) {
    ScratchDir scratch;
    std::string trace = scratch.file("t.json");
    // badcall: INT 21h AH=30h, a call pcsim does not offer, at 0400:0102.
    auto r = pcsim_cmd("--trace " + trace + " " + fixture("badcall"));
    EXPECT_EQ(r.code, 124);
    auto t = file_text(trace);
    std::string fault = trace_member(t, "fault");
    EXPECT_NE(fault.find("unsupported DOS call INT 21h AH=30h at 0400:"), std::string::npos) << fault;
    EXPECT_EQ(r.err.find("pcsim: fault: " + fault.substr(1, fault.size() - 2) + " (AX=30"), 0u) << r.err;
    EXPECT_NE(r.err.find(" CS=0400 IP="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" FLAGS="), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::string regs = trace_member(t, "registers");
    EXPECT_NE(regs.find("\"ax\": \"0x30"), std::string::npos) << regs;
    EXPECT_NE(regs.find("\"cs\": \"0x0400\""), std::string::npos) << regs;

    // A BIOS call pcsim does not offer: INT 10h AH=00h (mov ah,0; int 10h) at 0400:0102.
    std::ofstream(scratch.file("V.COM"), std::ios::binary) << std::string("\xB4\x00\xCD\x10", 4);
    auto v = pcsim_cmd("--trace " + trace + " " + scratch.file("V.COM"));
    EXPECT_EQ(trace_member(file_text(trace), "fault"), "\"unsupported BIOS call INT 10h AH=00h at 0400:0102\"");
    EXPECT_NE(v.err.find("(AX=0000 "), std::string::npos) << v.err;

    // Driver function 99 (a far call through vector 7Bh): the call's return
    // address, and the registers it was called with.
    std::string hex = "31c08ec026a1ec01a3190126a1ee01a31b01b86300ff1e190100000000", bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::ofstream(scratch.file("D.COM"), std::ios::binary) << bytes;
    auto d = pcsim_cmd("--trace " + trace + " " + scratch.file("D.COM"));
    EXPECT_EQ(trace_member(file_text(trace), "fault"), "\"unknown driver function 99 (return address 0400:0119)\"");
    EXPECT_NE(d.err.find("(AX=0063 "), std::string::npos) << d.err;
}

TEST(PcsimServices, OutputPathsAreCheckedBeforeTheRun) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.file("dir"));
    std::string hello = fixture("hello");
    struct Case {
        std::string args, says;
    } cases[] = {
        {"--trace " + scratch.file("none/t.json"),
         "--trace '" + scratch.file("none/t.json") + "': No such file or directory"},
        {"--trace " + scratch.file("dir"), "--trace '" + scratch.file("dir") + "': Is a directory"},
        {"--pcm " + scratch.file("none/p.wav"),
         "--pcm '" + scratch.file("none/p.wav") + "': No such file or directory"},
        {"--midi " + scratch.file("dir"), "--midi '" + scratch.file("dir") + "': Is a directory"},
    };
    for (auto& c : cases) {
        auto r = pcsim_cmd(c.args + " " + hello);
        EXPECT_EQ(r.code, 125) << c.args;
        EXPECT_EQ(r.out, "") << c.args << ": the program ran";  // hello writes "out" first
        EXPECT_EQ(r.err, "pcsim: " + c.says + "\n") << c.args;
    }
    // A --pcm file that fails as it is written (past the file size limit)
    // says so however the run ended: here at the time limit, the voice
    // having played 3000 bytes.
    std::string pcm = scratch.file("p.wav");
    auto cut =
        shell_cmd("ulimit -f 2; " + std::string(PCSIM_EXE) + " --limit-ms 300 --pcm " + pcm + " " + fixture("voice"));
    EXPECT_EQ(cut.code, 125);
    EXPECT_NE(cut.err.find("pcsim: cannot write " + pcm), std::string::npos) << cut.err;
}

TEST(PcsimServices, TraceIsWrittenWholeOrNotAtAll) {
    ScratchDir scratch;
    std::string trace = scratch.file("t.json");
    std::ofstream(trace) << "the earlier trace";
    std::ofstream(scratch.file("LOOP.COM"), std::ios::binary) << std::string("\xEB\xFE", 2);  // jmp $
    // Killed in the middle of the run: the earlier trace stays, and nothing beside it.
    auto killed = shell_cmd("timeout -s KILL 1 " + std::string(PCSIM_EXE) + " --limit-ms 1099511627776 --trace " +
                            trace + " " + scratch.file("LOOP.COM"));
    EXPECT_EQ(killed.code, 128 + SIGKILL);
    EXPECT_EQ(file_text(trace), "the earlier trace");
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(scratch.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2);  // t.json and LOOP.COM
    // A trace that cannot be written whole (larger than the file size limit
    // lets it be; driver function 16 in a loop makes it megabytes): the
    // earlier one stays, and pcsim says why.
    std::string hex = "31c08ec026a1ec01a31e0126a1ee01a32001b81000b99000ff1e1e01ebf400000000", bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::ofstream(scratch.file("MIDI.COM"), std::ios::binary) << bytes;
    auto big = shell_cmd("ulimit -f 200; " + std::string(PCSIM_EXE) + " --limit-ms 100 --trace " + trace + " " +
                         scratch.file("MIDI.COM"));
    EXPECT_EQ(big.code, 125);
    EXPECT_EQ(big.err, "pcsim: cannot write " + trace + ": File too large\n");
    EXPECT_EQ(file_text(trace), "the earlier trace");
    files = 0;
    for (auto& e : std::filesystem::directory_iterator(scratch.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 3);  // and MIDI.COM
    auto done = pcsim_cmd("--trace " + trace + " " + fixture("hello"));
    EXPECT_EQ(trace_member(file_text(trace), "end"), "\"exit\"");
}

TEST(PcsimServices, TraceToStandardOutputAndTheEndOfOptions) {
    // --trace -: standard output is the trace alone; the program's text goes to standard error.
    auto r = pcsim_cmd("--trace - " + fixture("hello"));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out.substr(0, 2), "{\n");
    EXPECT_EQ(trace_member(r.out, "stdout"), "\"out\\r\\n\"") << r.out.substr(0, 300);
    EXPECT_EQ(trace_member(r.out, "end"), "\"exit\"");
    EXPECT_EQ(r.err, "out\r\nerrscreen");
    // --: what follows is the program, whatever its name.
    ScratchDir scratch;
    std::filesystem::copy_file(fixture("hello"), scratch.file("--X.COM"));
    auto dashed = shell_cmd("cd " + scratch.path().string() + " && " + PCSIM_EXE + " -- --X.COM");
    EXPECT_EQ(dashed.code, 3) << dashed.err;
    EXPECT_EQ(pcsim_cmd("--X.COM").code, 125);
}
