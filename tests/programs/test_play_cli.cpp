// pvplay as a user types it: what it says and its exit code when a file
// cannot be played, renders that appear whole or not at all, and the usual
// command-line conventions (--, -, --render -, --version, --help).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_scratch.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& p, const Bytes& b) { std::ofstream(p, std::ios::binary) << b; }

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// pvplay with these arguments in the folder `cwd`, standard input from
// `in` (or nothing), SDL's silent driver unless `env` says otherwise.
Ran pvplay(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& in = "",
           const std::string& env = "SDL_AUDIODRIVER=dummy") {
    std::string cmd =
        "cd " + quote(dir.path().string()) + " && env " + env + " " + quote(std::string(PV_BUILD_DIR) + "/play/pvplay");
    for (auto& a : args) cmd += " " + quote(a);
    cmd += " <" + (in.empty() ? std::string("/dev/null") : quote(in));
    cmd += " >" + quote(dir.file(".out")) + " 2>" + quote(dir.file(".err"));
    Ran r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(dir.file(".out"));
    r.err = slurp(dir.file(".err"));
    fs::remove(dir.file(".out"));
    fs::remove(dir.file(".err"));
    return r;
}

void put16(Bytes& b, unsigned v) { b += char(v & 0xFF), b += char(v >> 8 & 0xFF); }
void put32(Bytes& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// A WAV file of 0.3 s of a tone; every field that PVWAV looks at can be set.
struct Wav {
    unsigned tag = 1, channels = 1, rate = 22050, bits = 16;
    Bytes fmt_extra;  // the format block's bytes past the 16th
    Bytes between;    // a chunk between "fmt " and "data"
    size_t cut = 0;   // the file ends after this many bytes
    double seconds = 0.3;
    double amp = 0.5;

    Bytes bytes() const {
        Bytes d;
        size_t n = static_cast<size_t>(rate * seconds);
        for (size_t i = 0; i < n; ++i) {
            double v = amp * std::sin(2 * M_PI * 440 * i / rate);
            for (unsigned c = 0; c < channels; ++c) {
                if (bits == 8) d += char(std::lround(128 + 127 * v));
                else put16(d, static_cast<uint16_t>(static_cast<int16_t>(std::lround(32767 * v))));
                if (bits == 24) d += char(0);
            }
        }
        Bytes b = "RIFF";
        put32(b, static_cast<uint32_t>(36 + between.size() + d.size()));
        b += "WAVEfmt ";
        put32(b, static_cast<uint32_t>(16 + fmt_extra.size()));
        put16(b, tag);
        put16(b, channels);
        put32(b, rate);
        put32(b, rate * channels * bits / 8);
        put16(b, channels * bits / 8);
        put16(b, bits);
        b += fmt_extra;
        b += between;
        b += "data";
        put32(b, static_cast<uint32_t>(d.size()));
        b += d;
        return cut ? b.substr(0, cut) : b;
    }
};

// One short note on one track.
Bytes midi_file() {
    Bytes t = {0x00, char(0x90), 60, 100, 0x60, char(0x80), 60, 0, 0x00, char(0xFF), 0x2F, 0x00};
    Bytes f = "MThd";
    f += Bytes{0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60};
    f += "MTrk";
    f += Bytes{0, 0, 0, static_cast<char>(t.size())};
    return f + t;
}

TEST(PlayCli, FileNotPlayedSaysWhyAndFails) {
    Bytes list_chunk = "LIST";
    put32(list_chunk, 4);
    list_chunk += "INFO";
    Bytes good_midi = midi_file();
    // WAVE_FORMAT_EXTENSIBLE's part of the format block: 16 valid bits, four
    // speakers, PCM samples.
    Bytes extensible;
    put16(extensible, 22);
    put16(extensible, 16);
    put32(extensible, 0x33);
    extensible += Bytes("\1\0\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71", 16);
    Bytes junk_first = Wav{}.bytes();
    junk_first.insert(12, Bytes("JUNK\4\0\0\0abcd", 12));
    struct Case {
        const char* name;  // not an 8.3 name: the user's name must be the one shown
        Bytes bytes;
        const char* player_says;  // on standard output, as a line of its own
        const char* reason;
        const char* convert;  // part of the suggested command, or null
    } cases[] = {
        {"a-law sound.wav", Wav{.tag = 6, .bits = 8}.bytes(), "This player can't play ", "format tag is 6 (A-law)",
         "-b 16 "},
        {"float sound.wav", Wav{.tag = 3, .bits = 32}.bytes(), "This player can't play ", "format tag is 3", "-b 16 "},
        {"deep sound.wav", Wav{.bits = 24}.bytes(), ".  Must be 8 or 16 bits", "24-bit", "-b 16 "},
        {"fast sound.wav", Wav{.rate = 96000}.bytes(), "This player can't play ", "96000 Hz, above the 65535 Hz",
         "-b 16 -r 48000 "},
        {"junk first.wav", junk_first, nullptr, "its first chunk is \"JUNK\"", "-b 16 "},
        {"surround sound.wav", Wav{.tag = 0xFFFE, .channels = 4, .fmt_extra = extensible}.bytes(),
         "This player can't play ", "format tag is 65534 (extensible)", "-b 16 -c 2 "},
        {"tagged sound.wav", Wav{.between = list_chunk}.bytes(), ".  Can't find data",
         "\"LIST\" chunk stands between \"fmt \" and \"data\"", "-b 16 "},
        {"cut sound.wav", Wav{.cut = 30}.bytes(), "Can't play ", "shorter than its headers", nullptr},
        {"broken tune.mid", good_midi.substr(0, good_midi.size() - 6), "Error: ", "corrupt MIDI file", nullptr},
        {"notes.mid", "Buy milk.\n", nullptr, "neither a RIFF WAVE file nor a MIDI file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        spit(dir.file(c.name), c.bytes);
        for (bool render : {true, false}) {
            SCOPED_TRACE(render ? "render" : "live");
            std::vector<std::string> args = {c.name};
            if (render) args.insert(args.end(), {"--render", "out.wav"});
            Ran r = pvplay(dir, args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_FALSE(fs::exists(dir.file("out.wav")));
            if (c.player_says) {
                // The program's own refusal, its line ended.
                size_t at = r.out.find(c.player_says);
                ASSERT_NE(at, std::string::npos) << r.out;
                EXPECT_EQ(r.out.back(), '\n') << r.out;
            }
            // pvplay's own line: the user's file name, not its DOS alias, and why.
            std::string line = "pvplay: cannot play " + std::string(c.name) + ": ";
            size_t at = r.err.find(line);
            ASSERT_NE(at, std::string::npos) << r.err;
            std::string why = r.err.substr(at, r.err.find('\n', at) - at);
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            if (!c.convert) {
                EXPECT_EQ(r.err.find("sox "), std::string::npos) << r.err;
                continue;
            }
            at = r.err.find("this makes it playable: sox " + quote(c.name) + " " + c.convert);
            ASSERT_NE(at, std::string::npos) << r.err;
            if (!render) continue;
            // The command given does make it playable.
            std::string command = r.err.substr(at + 24, r.err.find('\n', at) - at - 24);
            if (std::system("command -v sox >/dev/null") != 0) {
                ADD_FAILURE() << "sox is missing (deps.txt lists it)";
                continue;
            }
            ASSERT_EQ(std::system(("cd " + quote(dir.path().string()) + " && " + command + " 2>/dev/null").c_str()), 0)
                << command;
            std::string converted = fs::path(c.name).stem().string() + "-16.wav";
            Ran played = pvplay(dir, {converted, "--render", "out.wav"});
            EXPECT_EQ(played.status, 0) << command << "\n" << played.out << played.err;
            EXPECT_TRUE(fs::exists(dir.file("out.wav")));
            fs::remove(dir.file("out.wav"));
        }
    }
}

TEST(PlayCli, MissingFileOrFolderFailsBeforeAnythingPlays) {
    ScratchDir dir;
    fs::create_directory(dir.file("songs"));
    spit(dir.file("ok.wav"), Wav{}.bytes());
    Ran r = pvplay(dir, {"ok.wav", "gone.wav", "songs", "--render", "out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot play gone.wav: it cannot be opened (No such file or directory)"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("cannot play songs: it is a folder"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out.wav")));
}

TEST(PlayCli, RenderIsAllOrNothing) {
    ScratchDir dir;
    spit(dir.file("ok.wav"), Wav{}.bytes());
    spit(dir.file("bad.wav"), Wav{.tag = 6, .bits = 8}.bytes());
    spit(dir.file("tune.mid"), midi_file());
    spit(dir.file("notes.sf2"), "not a soundfont\n");
    Bytes riff_sf = "RIFF";
    put32(riff_sf, 16);
    riff_sf += "sfbkLIST";
    put32(riff_sf, 0);
    spit(dir.file("broken.sf2"), riff_sf);
    spit(dir.file("out.wav"), "an earlier render");
    struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        // A file the player refuses, after one it plays.
        {{"ok.wav", "bad.wav"}, 1, "cannot play bad.wav"},
        // A soundfont that cannot be used, found before the WAV file plays.
        {{"ok.wav", "tune.mid", "--soundfont", "notes.sf2"}, 3, "notes.sf2 is not a SoundFont 2 file"},
        {{"ok.wav", "tune.mid", "--soundfont", "broken.sf2"}, 3, "cannot load soundfont broken.sf2"},
        {{"ok.wav", "tune.mid", "--soundfont", "none.sf2"}, 3, "cannot open soundfont none.sf2"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto args = c.args;
        args.insert(args.end(), {"--render", "out.wav"});
        Ran r = pvplay(dir, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("CRITICAL"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(dir.file("out.wav")), "an earlier render");
        // Nothing else is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6);
    }
    // And a render that works replaces it.
    Ran r = pvplay(dir, {"ok.wav", "--render", "out.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir.file("out.wav")).substr(0, 4), "RIFF");
}

TEST(PlayCli, LiveFailsBeforeTheFirstFilePlays) {
    ScratchDir dir;
    spit(dir.file("long.wav"), Wav{.rate = 8000, .bits = 8, .seconds = 20}.bytes());
    spit(dir.file("bad.wav"), Wav{.tag = 6, .bits = 8}.bytes());
    spit(dir.file("tune.mid"), midi_file());
    spit(dir.file("notes.sf2"), "not a soundfont\n");
    struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"long.wav", "bad.wav"}, 1},
        {{"long.wav", "tune.mid", "--soundfont", "notes.sf2"}, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        auto start = std::chrono::steady_clock::now();
        Ran r = pvplay(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Not after the 20 s of the first file.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

// The frames of a render, as 16-bit samples.
std::vector<int16_t> frames_of(const Bytes& wav) {
    std::vector<int16_t> s;
    for (size_t o = 44; o + 2 <= wav.size(); o += 2)
        s.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav[o]) | static_cast<uint8_t>(wav[o + 1]) << 8));
    return s;
}

TEST(PlayCli, SeveralFilesRenderIntoOneWavInOrder) {
    ScratchDir dir;
    spit(dir.file("loud.wav"), Wav{.seconds = 0.5, .amp = 0.8}.bytes());
    spit(dir.file("soft.wav"), Wav{.seconds = 0.5, .amp = 0.1}.bytes());
    Ran r = pvplay(dir, {"loud.wav", "soft.wav", "--render", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> s = frames_of(slurp(dir.file("out.wav")));
    auto peak = [&](double from_s, double to_s) {
        int p = 0;
        for (size_t i = static_cast<size_t>(from_s * 88200); i < s.size() && i < to_s * 88200; ++i)
            p = std::max(p, std::abs(int(s[i])));
        return p / 32768.0;
    };
    // Both files whole (1 s), the loud one first.
    EXPECT_NEAR(s.size() / 88200.0, 1.0, 0.1);
    EXPECT_NEAR(peak(0.1, 0.4), 0.8, 0.02);
    EXPECT_NEAR(peak(0.6, 0.9), 0.1, 0.02);
}

TEST(PlayCli, DashIsStandardInputAndOutput) {
    ScratchDir dir;
    Bytes wav = Wav{}.bytes();
    spit(dir.file("in.wav"), wav);
    spit(dir.file("-x.wav"), wav);
    Ran to_file = pvplay(dir, {"--render", "file.wav", "in.wav"});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    Bytes rendered = slurp(dir.file("file.wav"));
    ASSERT_GT(rendered.size(), 44u);

    // - reads standard input; --render - writes the WAV to standard output,
    // and the program's text goes to standard error then.
    Ran piped = pvplay(dir, {"--render", "-", "-"}, dir.file("in.wav"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == rendered) << piped.out.size() << " bytes against " << rendered.size();
    EXPECT_FALSE(fs::exists(dir.file("-")));

    // -- ends the options.
    Ran dashed = pvplay(dir, {"--render", "dashed.wav", "--", "-x.wav"});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(slurp(dir.file("dashed.wav")), rendered);
    Ran option = pvplay(dir, {"--render", "dashed.wav", "-x.wav"});
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("unknown option -x.wav"), std::string::npos) << option.err;

    // A refused file on standard input: standard output stays empty.
    spit(dir.file("bad.wav"), Wav{.tag = 6, .bits = 8}.bytes());
    Ran refused = pvplay(dir, {"--render", "-", "-"}, dir.file("bad.wav"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("This player can't play"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("cannot play standard input: its format tag is 6"), std::string::npos) << refused.err;
}

TEST(PlayCli, CommandLineErrorsAndNoDevice) {
    ScratchDir dir;
    spit(dir.file("ok.wav"), Wav{}.bytes());
    struct {
        std::vector<std::string> args;
        std::string env;
        int status;
        std::vector<const char*> says;
    } cases[] = {
        {{"--bogus"}, "", 2, {"unknown option --bogus"}},
        {{"ok.wav", "--gain"}, "", 2, {"--gain needs a value"}},
        {{"ok.wav", "--gain", "loud"}, "", 2, {"--gain loud"}},
        {{"ok.wav", "--gain", "-1"}, "", 2, {"--gain -1"}},
        {{"-", "-"}, "", 2, {"only once"}},
        {{"ok.wav", "--render", "ok.wav"}, "", 2, {"would overwrite"}},
        {{"ok.wav"},
         "SDL_AUDIODRIVER=nonesuch",
         3,
         {"no sound device", "--render OUT.wav", "SDL_AUDIODRIVER=dummy", "SDL_AUDIODRIVER=disk"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Ran r = c.env.empty() ? pvplay(dir, c.args) : pvplay(dir, c.args, "", c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const char* s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    }
    EXPECT_EQ(slurp(dir.file("ok.wav")), Wav{}.bytes());
}

TEST(PlayCli, HelpListsEveryOptionKeyAndExitCode) {
    ScratchDir dir;
    Ran help = pvplay(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* s : {"--render",    "--gain",    "--soundfont", "--keys",
                          "--examples",  "--com-dir", "--help",      "--version",
                          "--  ",        "FILE -",    "Esc",         "\",\" \".\"",
                          "\"<\" \">\"", "P pause",   "Ctrl-C",      "SDL_AUDIODRIVER=dummy",
                          "\n  0 ",      "\n  1 ",    "\n  2 ",      "\n  3 ",
                          "\n  4 ",      "\n  130 "})
        EXPECT_NE(help.out.find(s), std::string::npos) << s;
    // The README's table of options and exit codes says the same.
    std::string readme = slurp(std::string(PV_SOURCE_DIR) + "/README.md");
    for (const char* s :
         {"| `--render OUT.wav` |", "| `--gain G` |", "| `--soundfont FILE.sf2` |", "| `--keys ",
          "| `--examples DIR` |", "| `--com-dir DIR` |", "`--help`, `--version`", "`--` ends",
          "| 0 | every file played", "| 1 | a file was not played", "| 2 | the command line",
          "| 3 | the sound has nowhere", "| 4 | the DOS program did not end", "| 130 | a second Ctrl-C"})
        EXPECT_NE(readme.find(s), std::string::npos) << s;
    Ran version = pvplay(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("pvplay ") + PV_VERSION + "\n");
}

}  // namespace
