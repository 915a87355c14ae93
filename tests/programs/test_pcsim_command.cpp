// The pcsim command as a user runs it: exit codes, messages, the files it
// is given and the trace it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "test_pcsim_process.h"
#include "test_pcsim_support.h"
#include "test_scratch.h"

using pcsim::run;

// Three kinds of exit code are told apart: the program's own when it ends by itself, 125 when
// pcsim refuses its arguments or files, and 124 when the run stops without an exit by the program.
TEST(PcsimCommand, ExitCodesAndMessages) {
    auto help = pcsim_cmd("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--limit-ms N"), std::string::npos);
    auto version = pcsim_cmd("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "pcsim " PV_VERSION "\n");

    // The second string is a piece that the message on stderr must contain, usually the refused
    // value and, for some options, the range allowed.
    struct Case {
        std::string args;
        std::string names;
    } bad[] = {
        {"--frobnicate " + fixture("hello"), "--frobnicate"},
        {"--mips fast " + fixture("hello"), "fast"},
        // Every number has a range, and the message gives it.
        {"--mips 1e-300 " + fixture("hello"), "'1e-300' for --mips: a number from 0.01 to 100000"},
        {"--mips 1e300 " + fixture("hello"), "'1e300' for --mips: a number from 0.01 to 100000"},
        {"--mips nan " + fixture("hello"), "'nan' for --mips"},
        {"--disk-kbs 0.5 " + fixture("hello"), "'0.5' for --disk-kbs: a number from 1 to 10000000"},
        {"--card-kb 4194305 " + fixture("hello"), "from 0 to 4194304"},
        {"--limit-ms 0 " + fixture("hello"), "'0' for --limit-ms: a whole number from 1 to 2^40"},
        {"--keys 1099511627777:a " + fixture("hello"), "1099511627777:a"},
        {"--driver 0x80 " + fixture("hello"), "'0x80' for --driver: 0x78 to 0x7F, or none"},
        {"--driver 0173 " + fixture("hello"), "'0173' for --driver"},  // no octal: 173 is out of range
        {"--driver 0x " + fixture("hello"), "'0x' for --driver"},
        {"--card-kb ' 5' " + fixture("hello"), "' 5' for --card-kb"},
        {"--keys 10:nokey " + fixture("hello"), "10:nokey"},
        {"--fail read:x " + fixture("hello"), "read:x"},
        {"--driver-style late,ahead:4 " + fixture("hello"), "'ahead:4' for --driver-style"},
        {"", "no program"},
        {"/nonexistent/X.COM", "/nonexistent/X.COM"},
    };
    for (auto& c : bad) {
        auto r = pcsim_cmd(c.args);
        EXPECT_EQ(r.code, 125) << c.args;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
        // One newline in all means the message is a single line, with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    // The command passes on the program's exit code 3. DOS standard output and the screen both
    // arrive on the command's stdout, in the order written, and DOS standard error stays apart on
    // stderr.
    auto ok = pcsim_cmd(fixture("hello"));
    EXPECT_EQ(ok.code, 3);
    EXPECT_EQ(ok.out, "out\r\nscreen");
    EXPECT_EQ(ok.err, "err");

    // These three runs end by the time limit, by a wait for a key when none is scheduled, and by
    // an unsupported DOS call. They share code 124, so the message has to say which it was.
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

TEST(PcsimCommand, DriveAndProgramMustBeUsable) {
    ScratchDir scratch;
    // Writes the bytes to a file in the scratch folder and returns its path, so a case can make
    // its program within its own argument string.
    auto put = [&](const std::string& name, std::string bytes) {
        std::ofstream(scratch.file(name), std::ios::binary) << bytes;
        return scratch.file(name);
    };
    // The length is given because the second byte is zero: built from the bare literal, the string
    // would end after B8h.
    const std::string exit0("\xB8\x00\x4C\xCD\x21", 5);  // mov ax,4C00h; int 21h
    // Zero bytes fill the file up to the largest size accepted, 65280 bytes. The program exits in
    // its first two instructions, so the padding does not run. LARGER.COM below is one byte longer
    // and must be refused, which pins the limit from both sides.
    std::string largest = put("LARGEST.COM", exit0 + std::string(pcsim::kMaxComBytes - exit0.size(), '\0'));
    struct Case {
        std::string args;
        std::string names;
    } bad[] = {
        {"--drive " + scratch.file("none") + " " + largest, "--drive '" + scratch.file("none") + "': no such folder"},
        {"--drive " + largest + " " + largest, "': not a folder"},
        {put("EMPTY.COM", ""), "EMPTY.COM' is empty"},
        {put("LARGER.COM", exit0 + std::string(pcsim::kMaxComBytes + 1 - exit0.size(), '\0')),
         "LARGER.COM' is larger than 65280 bytes"},
        {put("PROG.COM", "MZ" + exit0), "PROG.COM' is an EXE program"},
        {scratch.path().string(), "cannot read program"},
    };
    for (auto& c : bad) {
        auto r = pcsim_cmd(c.args);
        EXPECT_EQ(r.code, 125) << c.args;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // The largest program also runs with a real folder as its drive, so the refusals above come
    // from the bad arguments and not from this file.
    auto ok = pcsim_cmd("--drive " + scratch.path().string() + " " + largest);
    EXPECT_EQ(ok.code, 0) << ok.err;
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
    // The same run made in process, with each option set by hand. Comparing the whole trace shows
    // that keys, speed and limit mean the same on the command line as in the config, so the limit
    // here has to agree with what the command uses when it is given none.
    auto cfg = fixture_config("keys");
    cfg.keys = keys({{10, 'a'}, {20, ' '}, {30, 27}});
    cfg.limit_ms = 600000;
    cfg.mips = 10;
    EXPECT_EQ(ss.str(), run(cfg).to_json());

    // The driver's style, as the trace's callbacks show it.
    r = pcsim_cmd("--trace " + trace + " --driver-style late,odd-reasons " + fixture("voice"));
    EXPECT_EQ(r.code, 5);
    std::ifstream t2(trace);
    std::stringstream ss2;
    ss2 << t2.rdbuf();
    // The two styles come in one comma-separated list. A callback reason of 65535 in the trace
    // shows that the second one reached the driver.
    EXPECT_NE(ss2.str().find("\"reason\":65535"), std::string::npos);

    // BREAK ON from the start, as the trace's at_exit tells.
    for (bool on : {false, true}) {
        // Both settings are run, so a trace field stuck at one value would fail one of them.
        pcsim_cmd("--trace " + trace + (on ? " --break-on " : " ") + fixture("hello"));
        EXPECT_NE(file_text(trace).find(on ? "\"break_on\": true" : "\"break_on\": false"), std::string::npos) << on;
    }

    // Exact interrupts: the fixture's exit code counts those inside a block.
    EXPECT_GE(pcsim_cmd("--exact-interrupts " + fixture("exact")).code, 150);
}

namespace {
// The names a field line of --help-trace gives: the words before the
// first double blank ("ax bx cx dx di es  hex strings ...").
std::set<std::string> documented_names(const std::string& doc) {
    std::set<std::string> names;
    std::istringstream in(doc);
    std::string line;
    while (std::getline(in, line)) {
        size_t from = line.find_first_not_of(' ');
        // A blank line has no first word, and substr at npos would throw.
        if (from == std::string::npos) continue;
        // Without a double blank, find gives npos and the count is still huge, so substr takes the
        // rest of the line. From "  ax bx  hex strings" it takes "ax bx", which gives two names.
        std::istringstream words(line.substr(from, line.find("  ", from) - from));
        for (std::string w; words >> w;) names.insert(w);
    }
    return names;
}
}  // namespace

TEST(PcsimCommand, TraceIsDocumentedFieldByField) {
    auto help = pcsim_cmd("--help");
    EXPECT_NE(help.out.find("--help-trace"), std::string::npos);
    auto doc = pcsim_cmd("--help-trace");
    EXPECT_EQ(doc.code, 0);
    auto names = documented_names(doc.out);
    // The quotes are part of the words looked up, since the help text lists the values of the end
    // field in quotes.
    for (const char* end : {"\"exit\"", "\"fault\"", "\"blocked\"", "\"limit\"", "\"stopped\""})
        EXPECT_EQ(names.count(end), 1u) << end;

    // Between them these runs write every field there is.
    ScratchDir scratch;
    // The traces are joined into one text, as no single run writes all the fields: midi bytes,
    // violations and a fault come from different fixtures.
    std::string all;
    for (std::string args :
         {fixture("voice"), fixture("midi"), "--tail ' c' " + fixture("timer"), fixture("poke"), fixture("badcall")}) {
        pcsim_cmd("--trace " + scratch.file("t.json") + " " + args);
        all += file_text(scratch.file("t.json"));
    }
    // A name counts as a field only with a colon after its closing quote, so a string value such
    // as "exit" is not taken for one.
    std::regex key("\"([a-z_0-9]+)\": ?");
    int keys = 0;
    for (std::sregex_iterator k(all.begin(), all.end(), key), e; k != e; ++k, ++keys)
        EXPECT_EQ(names.count((*k)[1]), 1u) << (*k)[1] << " is not in --help-trace";
    // Guards against a hollow pass: with empty traces the loop above would check nothing.
    EXPECT_GT(keys, 100);
    // Fields that just some of the runs write. If one were absent from the joined traces, the loop
    // could not have checked that it is documented.
    for (const char* field :
         {"\"out_dx\":", "\"bytes_sha256\":", "\"buffers\": [\n", "\"byte\":", "\"port\":", "\"addr\":", "\"fault\":"})
        EXPECT_NE(all.find(field), std::string::npos) << field;
}

TEST(PcsimCommand, RegistersAndVectorsInHexAsOnTheCommandLine) {
    ScratchDir scratch;
    std::string trace = scratch.file("t.json");
    pcsim_cmd("--driver 0x7D --trace " + trace + " " + fixture("voice"));
    auto voice = file_text(trace);
    EXPECT_NE(voice.find("{\"t_us\":"), std::string::npos);
    // The function number is decimal and the registers are hex, so function 19 stands beside AX
    // 0x0013.
    EXPECT_NE(voice.find(",\"fn\":19,\"vector\":\"0x7D\",\"ax\":\"0x0013\","), std::string::npos) << voice;
    EXPECT_NE(voice.find("\"seg\":\"0x0400\""), std::string::npos);
    // An interrupt vector takes four bytes, so the entry of 60h lies at 60h * 4 = 180h. Addresses
    // have five hex digits, registers and segments four.
    pcsim_cmd("--trace " + trace + " " + fixture("poke"));
    auto poke = file_text(trace);
    // vector 60h written directly: at 0:0180h, from the program's segment
    EXPECT_NE(poke.find("\"cs\":\"0x0400\",\"ip\":\"0x010B\",\"addr\":\"0x00180\""), std::string::npos) << poke;
    // This fixture leaves vector 60h changed when it exits, so the list at exit has an entry whose
    // form can be checked.
    pcsim_cmd("--trace " + trace + " " + fixture("mem"));
    EXPECT_NE(file_text(trace).find("\"vectors_changed\": [\"0x60\"]"), std::string::npos);
}
