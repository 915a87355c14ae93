// pcsim: extended keys as DOS 07h delivers them, and a disk error inside a
// read as DOS reports it, through INT 24h and the handler's answer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_pcsim_support.h"
#include "test_scratch.h"

namespace {

TEST(PcsimKeys, ExtendedKeysArriveAsZeroThenTheScanCode) {
    auto cfg = fixture_config("keys");
    cfg.keys = keys({{10, 'a'}, {20, pcsim::extended_key(0x50)}, {30, pcsim::extended_key(0x2C)}, {40, 27}});
    auto r = pcsim::run(cfg);
    EXPECT_EQ(r.end, "exit");
    EXPECT_EQ(r.stdout_text, std::string("a\0\x50\0\x2C", 5));
    EXPECT_EQ(r.at_exit.keys_left, 0);
}

// The names --keys takes for extended keys, and what it refuses.
TEST(PcsimKeys, CommandLineNames) {
    auto parse = [](const std::string& list, std::string& error) {
        std::vector<std::string> args = {"pcsim", "--keys", list, "X.COM"};
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(s.data());
        pcsim::Config cfg;
        std::string trace;
        bool ok = pcsim::parse_args(int(argv.size()), argv.data(), cfg, trace, error);
        std::vector<int> keys;
        for (auto& k : cfg.keys) keys.push_back(k.key);
        return ok ? keys : std::vector<int>{};
    };
    std::string error;
    auto x = [](int scan) { return pcsim::extended_key(uint8_t(scan)); };
    EXPECT_EQ(
        parse("1:up 2:DOWN 3:left 4:right 5:home 6:end 7:pgup 8:pgdn 9:ins 10:del", error),
        (std::vector<int>{x(0x48), x(0x50), x(0x4B), x(0x4D), x(0x47), x(0x4F), x(0x49), x(0x51), x(0x52), x(0x53)}));
    EXPECT_EQ(parse("1:f1 2:f10 3:f11 4:F12 5:0:2c 6:0:FF 7:0:1 8:0 9::", error),
              (std::vector<int>{x(0x3B), x(0x44), x(0x85), x(0x86), x(0x2C), x(0xFF), x(0x01), '0', ':'}));
    for (const char* bad : {"1:f0", "1:f13", "1:0:", "1:0:0", "1:0:100", "1:0:zz", "1:0:+1", "1:up2"}) {
        error.clear();
        EXPECT_TRUE(parse(bad, error).empty()) << bad;
        EXPECT_NE(error.find("--keys"), std::string::npos) << bad;
    }
}

struct Critical {
    const char* why;
    std::string tail;
    int nth;
    std::string out;  // empty: the program was ended
};

// D.BIN holds ABCDEFGHIJKL; the fixture reads 8 bytes, then 4.
TEST(PcsimCritical, TheHandlersAnswerDecides) {
    const std::string frame = std::string("h\x3E\x02\x0B\x00\x3F", 6);  // AH, AL, DI, the caller's AX
    const std::string ok8 = std::string("\0\x08\0", 3), ok4 = std::string("\0\x04\0", 3);
    const Critical cases[] = {
        {"ignore: the read counts as done, its buffer unchanged", " i", 1, frame + ok8 + "--------" + ok4 + "IJKL"},
        {"retry: the read is made again", " r", 1, frame + ok8 + "ABCDEFGH" + ok4 + "IJKL"},
        {"fail: carry and 53h, the file position unmoved", " f", 1,
         frame + std::string("\x01\x53\0", 3) + "--------" + ok4 + "ABCD"},
        {"fail in the second read", " f", 2, frame + ok8 + "ABCDEFGH" + std::string("\x01\x53\0", 3) + "----"},
        {"abort ends the program", " a", 1, ""},
        {"no handler of the program's: abort", " x", 1, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir;
        std::ofstream(dir.file("D.BIN")) << "ABCDEFGHIJKL";
        auto cfg = fixture_config("crit", c.tail);
        cfg.drive = dir.path().string();
        cfg.faults.critical_n = c.nth;
        auto r = pcsim::run(cfg);
        EXPECT_EQ(r.end, "exit") << r.fault;
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.stdout_text, c.out);
        EXPECT_EQ(r.critical_exit, c.out.empty());
        EXPECT_TRUE(r.at_exit.vectors_changed.empty());  // DOS puts INT 24h back at exit
    }
}

// DOS allows its INT 24h handler the console calls and little else: a
// write there is listed as it is made, a key test is not.
TEST(PcsimCritical, TheHandlerMayAskDosForConsoleCallsOnly) {
    for (auto [tail, listed] : {std::pair{" fw", true}, std::pair{" fc", false}}) {
        SCOPED_TRACE(tail);
        ScratchDir dir;
        std::ofstream(dir.file("D.BIN")) << "ABCDEFGHIJKL";
        auto cfg = fixture_config("crit", tail);
        cfg.drive = dir.path().string();
        cfg.faults.critical_n = 1;
        auto r = pcsim::run(cfg);
        EXPECT_EQ(r.end, "exit") << r.fault;
        EXPECT_EQ(r.stdout_text.substr(0, 2), listed ? "!h" : "h\x3E");
        ASSERT_EQ(r.unsafe_calls.size(), listed ? 1u : 0u);
        if (!listed) continue;
        EXPECT_EQ(r.unsafe_calls[0].inside, "critical");
        EXPECT_EQ(r.unsafe_calls[0].vector, 0x21);
        EXPECT_EQ(r.unsafe_calls[0].ax >> 8, 0x40);
    }
}

TEST(PcsimCritical, AnAnswerDosDoesNotKnowIsAFault) {
    ScratchDir dir;
    std::ofstream(dir.file("D.BIN")) << "ABCDEFGHIJKL";
    auto cfg = fixture_config("crit", " z");
    cfg.drive = dir.path().string();
    cfg.faults.critical_n = 1;
    auto r = pcsim::run(cfg);
    EXPECT_EQ(r.end, "fault");
    EXPECT_NE(r.fault.find("INT 24h"), std::string::npos) << r.fault;
}

}  // namespace
