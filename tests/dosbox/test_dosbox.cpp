// Both players under DOSBox's own DOS, with no driver loaded, and the same
// runs in pcsim: standard output and exit codes must agree. DOSBox runs once
// for all cases, from a batch file that saves each exit code in a file.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dosbox_conf.h"
#include "pcsim.h"

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    const char* program;  // PVWAV.COM or PVMIDI.COM
    const char* tail;     // what follows the program name ("" for none)
    int exit_code;        // the code both must give
};

// A track chunk that claims more bytes than the file holds.
const std::vector<uint8_t> kCorruptMidi = {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0,  0, 0,    1, 0,
                                           96,  'M', 'T', 'r', 'k', 0, 0, 0, 40, 0, 0x90, 60};

const Case kCases[] = {
    {"midi_usage", "PVMIDI.COM", "", 0},
    {"midi_missing", "PVMIDI.COM", "NOFILE.MID", 1},
    {"midi_corrupt", "PVMIDI.COM", "BAD.MID", 1},
    {"midi_good", "PVMIDI.COM", "GOOD.MID", 0},
    {"wav_usage", "PVWAV.COM", "", 0},
    {"wav_missing", "PVWAV.COM", "NOFILE.WAV", 3},
    {"wav_good", "PVWAV.COM", "GOOD.WAV", 3},
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Exit codes come back through ERRORLEVEL; DOSBox's shell truncates a
// redirection even when its IF is false, so each code is reached by GOTO.
std::string batch() {
    std::ostringstream b;
    b << "@echo off\r\n";
    int i = 0;
    for (const Case& c : kCases) {
        ++i;
        b << c.program << (*c.tail ? " " : "") << c.tail << " > O" << i << ".TXT\r\n";
        for (int k = 9; k >= 0; --k) b << "if errorlevel " << k << " goto r" << i << "_" << k << "\r\n";
        for (int k = 0; k <= 9; ++k)
            b << ":r" << i << "_" << k << "\r\necho " << k << " > R" << i << ".TXT\r\ngoto e" << i << "\r\n";
        b << ":e" << i << "\r\n";
    }
    return b.str();
}

class DosboxSmoke : public ::testing::Test {
protected:
    static fs::path dir_;
    static bool ran_;
    static std::string why_not_;

    static void SetUpTestSuite() {
        if (std::system("command -v dosbox >/dev/null 2>&1") != 0) {
            why_not_ = "dosbox is not installed";
            return;
        }
        dir_ = fs::temp_directory_path() / ("pv-dosbox-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "c");
        fs::create_directories(dir_ / "home");
        fs::path c = dir_ / "c";
        for (const char* p : {"PVWAV.COM", "PVMIDI.COM"}) fs::copy_file(fs::path(PV_BUILD_DIR) / p, c / p);
        fs::copy_file(fs::path(PV_SOURCE_DIR) / "examples/tune.mid", c / "GOOD.MID");
        fs::copy_file(fs::path(PV_SOURCE_DIR) / "examples/chime.wav", c / "GOOD.WAV");
        std::ofstream(c / "BAD.MID", std::ios::binary)
            .write(reinterpret_cast<const char*>(kCorruptMidi.data()), kCorruptMidi.size());
        std::ofstream(c / "RUN.BAT", std::ios::binary) << batch();
        std::ofstream(dir_ / "dosbox.conf") << dosbox_conf(c);
        // Its own HOME, so no user configuration is read or written.
        std::string cmd = "cd '" + dir_.string() + "' && HOME='" + (dir_ / "home").string() +
                          "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf dosbox.conf"
                          " -noconsole >dosbox.log 2>&1";
        int rc = std::system(cmd.c_str());
        if (rc != 0) why_not_ = "dosbox failed (" + std::to_string(rc) + "), see " + (dir_ / "dosbox.log").string();
        ran_ = rc == 0;
    }
    static void TearDownTestSuite() {
        if (ran_) fs::remove_all(dir_);
    }

    // DOSBox writes the names as the batch file spells them.
    static std::string dos_file(const std::string& name) { return slurp(dir_ / "c" / name); }
};
fs::path DosboxSmoke::dir_;
bool DosboxSmoke::ran_ = false;
std::string DosboxSmoke::why_not_;

TEST_F(DosboxSmoke, SameOutputAndExitCodesAsPcsim) {
    // dosbox is one of the project's packages: not running it is a failure.
    ASSERT_TRUE(ran_) << why_not_;
    int i = 0;
    for (const Case& c : kCases) {
        ++i;
        SCOPED_TRACE(c.name);
        std::string code = dos_file("R" + std::to_string(i) + ".TXT");
        ASSERT_FALSE(code.empty()) << "DOSBox did not reach case " << i;
        int dos_code = std::atoi(code.c_str());
        std::string dos_out = dos_file("O" + std::to_string(i) + ".TXT");

        pcsim::Config cfg;
        cfg.program = (dir_ / "c" / c.program).string();
        cfg.drive = (dir_ / "c").string();
        cfg.driver_vector = 0;
        if (*c.tail) cfg.args = {c.tail};
        cfg.limit_ms = 20000;
        pcsim::Result r = pcsim::run(cfg);
        ASSERT_TRUE(r.exit_code.has_value()) << r.end << " " << r.fault;

        EXPECT_EQ(dos_code, c.exit_code);
        EXPECT_EQ(*r.exit_code, dos_code);
        // PVWAV.COM writes through the BIOS, which a redirection does not catch.
        EXPECT_EQ(r.stdout_text, dos_out);
    }
    // The texts that matter, so agreeing on nothing does not pass.
    EXPECT_NE(dos_file("O3.TXT").find("Error: "), std::string::npos);
    EXPECT_NE(dos_file("O4.TXT").find("Couldn't find Palvoren"), std::string::npos);
}

}  // namespace
