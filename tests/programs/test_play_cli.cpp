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

#include "test_play_cli.h"

namespace fs = std::filesystem;

namespace {

using namespace play_cli;

// Each case runs twice, first as a render and then live. Both must end with status 1, leave no
// out.wav and give the reason on standard error, whatever the DOS program itself printed on
// standard output. Where a sox command is suggested, the render pass also runs it and plays the
// result.
TEST(PlayCli, FileNotPlayedSaysWhyAndFails) {
    // A chunk of 12 bytes: the name, a size of 4 and the four bytes "INFO". Put between "fmt " and
    // "data", it makes a valid WAV that the player still can't read.
    Bytes list_chunk = "LIST";
    put32(list_chunk, 4);
    list_chunk += "INFO";
    // One case below drops the last 6 bytes of this, so that the track ends too early.
    Bytes good_midi = midi_file();
    // WAVE_FORMAT_EXTENSIBLE's part of the format block: 16 valid bits, four
    // speakers, PCM samples.
    Bytes extensible;
    // The first field counts the bytes that follow it: 2 for the valid bits, 4 for the speaker
    // mask and 16 for the sample type make 22.
    put16(extensible, 22);
    put16(extensible, 16);
    put32(extensible, 0x33);
    // The length is given because the literal holds zero bytes: without it the string would end
    // after the first byte.
    extensible += Bytes("\1\0\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71", 16);
    Bytes junk_first = Wav{}.bytes();
    // Offset 12 is just past "RIFF", the size and "WAVE", so the new chunk comes before "fmt ". It
    // is 12 bytes long, zeros included: name, size 4, and "abcd".
    junk_first.insert(12, Bytes("JUNK\4\0\0\0abcd", 12));
    // A null player_says leaves standard output unchecked. A null convert means that no sox
    // command may be suggested at all, since converting can't mend a cut or foreign file.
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
        // A name that would pass for an option, in the command too.
        {"-a-law.wav", Wav{.tag = 6, .bits = 8}.bytes(), "This player can't play ", "format tag is 6 (A-law)",
         "-b 16 "},
    };
    // A new folder for each case, so that no file of an earlier one can stand in for a missing
    // result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        spit(dir.file(c.name), c.bytes);
        for (bool render : {true, false}) {
            SCOPED_TRACE(render ? "render" : "live");
            // The "--" is needed for "-a-law.wav", which would otherwise be read as an option. For
            // the same reason --render goes in front of it: after "--" it would be taken as a file
            // name.
            std::vector<std::string> args = {"--", c.name};
            if (render) args.insert(args.begin(), {"--render", "out.wav"});
            Ran r = pvplay(dir, args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_FALSE(fs::exists(dir.file("out.wav")));
            if (c.player_says) {
                // The program's own refusal, its line ended.
                size_t at = r.out.find(c.player_says);
                // An assertion, not an expectation: back() on the next line needs output that is
                // not empty.
                ASSERT_NE(at, std::string::npos) << r.out;
                EXPECT_EQ(r.out.back(), '\n') << r.out;
            }
            // pvplay's own line: the user's file name, not its DOS alias, and why.
            std::string line = "pvplay: cannot play " + std::string(c.name) + ": ";
            size_t at = r.err.find(line);
            ASSERT_NE(at, std::string::npos) << r.err;
            // From the start of pvplay's line up to its newline, so that a reason found elsewhere
            // in standard error does not count.
            std::string why = r.err.substr(at, r.err.find('\n', at) - at);
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            if (!c.convert) {
                EXPECT_EQ(r.err.find("sox "), std::string::npos) << r.err;
                continue;
            }
            // The command must work when pasted into a shell. A name with blanks is quoted;
            // "-a-law.wav" becomes "./-a-law.wav", because quotes alone would not stop sox from
            // reading it as an option.
            std::string word = c.name[0] == '-' ? "./" + std::string(c.name) : quote(c.name);
            at = r.err.find("this makes it playable: sox " + word + " " + c.convert);
            ASSERT_NE(at, std::string::npos) << r.err;
            // The command is the same in both passes, so it is tried only once.
            if (!render) continue;
            // The command given does make it playable.
            std::string command = r.err.substr(at + 24, r.err.find('\n', at) - at - 24);
            // A missing sox fails the test instead of skipping the check unseen, and the other
            // cases still run.
            if (std::system("command -v sox >/dev/null") != 0) {
                ADD_FAILURE() << "sox is missing (deps.txt lists it)";
                continue;
            }
            // The command names its files without a folder, so it has to run inside the scratch
            // folder.
            ASSERT_EQ(std::system(("cd " + quote(dir.path().string()) + " && " + command + " 2>/dev/null").c_str()), 0)
                << command;
            // The name the suggested command must write: "a-law sound.wav" gives "a-law
            // sound-16.wav". From "-a-law.wav" comes "-a-law-16.wav", which is why the next line
            // has "--" again.
            std::string converted = fs::path(c.name).stem().string() + "-16.wav";
            Ran played = pvplay(dir, {"--render", "out.wav", "--", converted});
            EXPECT_EQ(played.status, 0) << command << "\n" << played.out << played.err;
            EXPECT_TRUE(fs::exists(dir.file("out.wav")));
            // The live pass comes next and expects no out.wav, so this one has to go.
            fs::remove(dir.file("out.wav"));
        }
    }
}

// The good file stands first, and both bad arguments must be reported by the same run: the check
// goes through the whole list and does not stop at the first error.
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

// All cases share one folder and one out.wav with known text in it. A failed render must leave
// that text as it was, so each case also starts from the state the one before it had to keep.
TEST(PlayCli, RenderIsAllOrNothing) {
    ScratchDir dir;
    spit(dir.file("ok.wav"), Wav{}.bytes());
    spit(dir.file("bad.wav"), Wav{.tag = 6, .bits = 8}.bytes());
    spit(dir.file("tune.mid"), midi_file());
    spit(dir.file("notes.sf2"), "not a soundfont\n");
    // This one names itself "sfbk" as a soundfont does, but holds only an empty LIST chunk. It
    // passes for the right kind of file and fails on loading, so its message differs from that for
    // notes.sf2, which is plain text.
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
        // Options may follow the file names, so --render can be added at the end of each case.
        args.insert(args.end(), {"--render", "out.wav"});
        Ran r = pvplay(dir, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("CRITICAL"), std::string::npos) << r.err;
        // Byte for byte the old text: neither emptied when the render began nor replaced by a part
        // of it.
        EXPECT_EQ(slurp(dir.file("out.wav")), "an earlier render");
        // Nothing else is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6);
    }
    // And a render that works replaces it.
    Ran r = pvplay(dir, {"ok.wav", "--render", "out.wav"});
    // Without this the cases above would also pass if pvplay never wrote out.wav at all.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir.file("out.wav")).substr(0, 4), "RIFF");
}

// A live run has no output file to look at, so time is the evidence: a bad second file or
// soundfont has to be found before the long first file has played.
TEST(PlayCli, LiveFailsBeforeTheFirstFilePlays) {
    ScratchDir dir;
    // At 8000 Hz and 8 bits, 20 s of sound take only 160000 bytes for each channel.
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
        // The steady clock is not moved by a change of the system time, which could upset the
        // limit below.
        auto start = std::chrono::steady_clock::now();
        Ran r = pvplay(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Not after the 20 s of the first file.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

// The frames of a render, as 16-bit samples.
std::vector<int16_t> frames_of(const Bytes& wav) {
    // Samples come in file order, so left and right alternate: one second of 44100 Hz stereo gives
    // 88200 entries. Anything of 44 bytes or fewer gives an empty list.
    std::vector<int16_t> s;
    // Starts behind the 44-byte header. An odd byte at the end is left out, since o + 2 would pass
    // the size. The bytes are made unsigned before they are joined: FFh 00h must give 255, but a
    // signed FFh would fill the upper half with ones and give -1.
    for (size_t o = 44; o + 2 <= wav.size(); o += 2)
        s.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav[o]) | static_cast<uint8_t>(wav[o + 1]) << 8));
    return s;
}

// The two files differ in loudness only, so the peak at a given time tells which of them is heard
// there.
TEST(PlayCli, SeveralFilesRenderIntoOneWavInOrder) {
    ScratchDir dir;
    spit(dir.file("loud.wav"), Wav{.seconds = 0.5, .amp = 0.8}.bytes());
    spit(dir.file("soft.wav"), Wav{.seconds = 0.5, .amp = 0.1}.bytes());
    Ran r = pvplay(dir, {"loud.wav", "soft.wav", "--render", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> s = frames_of(slurp(dir.file("out.wav")));
    // The largest sample between two times, as a part of full scale. 88200 samples make a second,
    // so 0.1 s starts at index 8820. Samples are widened to int before abs, so that -32768 counts
    // as 32768, or 1.0. A range past the end gives 0.
    auto peak = [&](double from_s, double to_s) {
        int p = 0;
        for (size_t i = static_cast<size_t>(from_s * 88200); i < s.size() && i < to_s * 88200; ++i)
            p = std::max(p, std::abs(int(s[i])));
        return p / 32768.0;
    };
    // Both files whole (1 s), the loud one first.
    EXPECT_NEAR(s.size() / 88200.0, 1.0, 0.1);
    // The files meet at 0.5 s. Both ranges stay 0.1 s away from that point and from the ends, so a
    // small shift in the timing does not matter.
    EXPECT_NEAR(peak(0.1, 0.4), 0.8, 0.02);
    EXPECT_NEAR(peak(0.6, 0.9), 0.1, 0.02);
}

// The render to a named file comes first and is the reference that the piped and the "--" runs are
// compared with.
TEST(PlayCli, DashIsStandardInputAndOutput) {
    ScratchDir dir;
    Bytes wav = Wav{}.bytes();
    spit(dir.file("in.wav"), wav);
    spit(dir.file("-x.wav"), wav);
    Ran to_file = pvplay(dir, {"--render", "file.wav", "in.wav"});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    Bytes rendered = slurp(dir.file("file.wav"));
    // The comparison below takes 44 from this size and starts at byte 44, so there must be more
    // than a header.
    ASSERT_GT(rendered.size(), 44u);

    // - reads standard input; --render - writes the WAV to standard output,
    // and the program's text goes to standard error then. The stream's
    // header says its length, known from the file: the render's sound,
    // then silence up to it.
    Ran piped = pvplay(dir, {"--render", "-", "-"}, dir.file("in.wav"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    // An assertion, because the size fields are read from this output further down.
    ASSERT_GE(piped.out.size(), rendered.size());
    // 44100 * 4 is one second of 16-bit stereo in bytes, so the silence at the end stays under
    // half a second, 88200 bytes.
    EXPECT_LT(piped.out.size(), rendered.size() + 44100 * 4 / 2);
    // The comparison leaves the headers out: their sizes differ when silence has been added.
    EXPECT_TRUE(piped.out.compare(44, rendered.size() - 44, rendered, 44) == 0);
    // From the end of the rendered sound onward there must be zero bytes or nothing.
    EXPECT_EQ(piped.out.find_first_not_of('\0', rendered.size()), std::string::npos);
    // Reads a little-endian 32-bit number. The top byte is widened to unsigned before the shift by
    // 24, since 80h or more would not fit in a signed int.
    auto le32 = [](const Bytes& b, size_t o) {
        return uint32_t(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8 | uint8_t(b[o + 2]) << 16 |
                        uint32_t(uint8_t(b[o + 3])) << 24);
    };
    // The data size at byte 40 covers what follows the 44-byte header. The RIFF size at byte 4
    // covers what follows its own field, the whole less 8. Both must match what was really sent.
    EXPECT_EQ(le32(piped.out, 40), piped.out.size() - 44);
    EXPECT_EQ(le32(piped.out, 4), piped.out.size() - 8);
    // The dash must not have been taken for the name of an output file.
    EXPECT_FALSE(fs::exists(dir.file("-")));

    // -- ends the options.
    Ran dashed = pvplay(dir, {"--render", "dashed.wav", "--", "-x.wav"});
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    EXPECT_EQ(slurp(dir.file("dashed.wav")), rendered);
    // The same file without "--": it exists, but the name is still read as an option, a
    // command-line error with status 2.
    Ran option = pvplay(dir, {"--render", "dashed.wav", "-x.wav"});
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("unknown option -x.wav"), std::string::npos) << option.err;

    // A refused file on standard input: standard output stays empty.
    spit(dir.file("bad.wav"), Wav{.tag = 6, .bits = 8}.bytes());
    // Standard output is kept for the WAV here, so the DOS program's refusal is expected on
    // standard error beside pvplay's own line, which calls the file "standard input".
    Ran refused = pvplay(dir, {"--render", "-", "-"}, dir.file("bad.wav"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("This player can't play"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("cannot play standard input: its format tag is 6"), std::string::npos) << refused.err;
}

// Status 2 is a command line that can't be carried out, status 3 a machine with nowhere to send
// the sound. Only the last case sets the environment, to a driver name that does not exist.
TEST(PlayCli, CommandLineErrorsAndNoDevice) {
    ScratchDir dir;
    spit(dir.file("ok.wav"), Wav{}.bytes());
    // This file exists and -y.wav does not. Both are refused as unknown options, but only the name
    // of an existing file brings the advice to put "--" before it.
    spit(dir.file("-x.wav"), Wav{}.bytes());
    struct {
        std::vector<std::string> args;
        std::string env;
        int status;
        // Every one of these pieces must be found in standard error, in any order.
        std::vector<const char*> says;
    } cases[] = {
        {{"--bogus"}, "", 2, {"unknown option --bogus"}},
        {{"ok.wav", "--gain"}, "", 2, {"--gain needs a number"}},
        {{"ok.wav", "--gain", "loud"}, "", 2, {"--gain loud"}},
        {{"ok.wav", "--gain", "-1"}, "", 2, {"--gain -1"}},
        {{"ok.wav", "--cpu-cores"}, "", 2, {"--cpu-cores needs a number"}},
        {{"ok.wav", "--cpu-cores", "0"}, "", 2, {"--cpu-cores 0"}},
        {{"ok.wav", "--cpu-cores", "2.5"}, "", 2, {"--cpu-cores 2.5"}},
        {{"ok.wav", "--cpu-cores", "257"}, "", 2, {"--cpu-cores 257"}},
        {{"-", "-"}, "", 2, {"only once"}},
        {{"ok.wav", "--render", "ok.wav"}, "", 2, {"would overwrite"}},
        {{"ok.wav", "--render", ""}, "", 2, {"--render needs a file name (- for standard output), not an empty one"}},
        {{"ok.wav", "--render="}, "", 2, {"--render needs a file name"}},
        {{"ok.wav", "--soundfont="}, "", 2, {"--soundfont needs a soundfont file"}},
        {{"ok.wav", "--quiet=yes"}, "", 2, {"--quiet takes no value"}},
        {{"ok.wav", "--max-length", "0"}, "", 2, {"--max-length 0: give a length above 0"}},
        {{"ok.wav", "--max-length", "1:2:3:4"}, "", 2, {"--max-length 1:2:3:4"}},
        {{"ok.wav", "--keys", "soon:esc"}, "", 2, {"soon:esc", "the syntax is blank-separated MS:KEY items", "f12"}},
        {{"ok.wav", "--keys=100:nokey"}, "", 2, {"100:nokey", "the syntax is"}},
        // A file whose name starts with "-": the way to give it.
        {{"-x.wav"}, "", 2, {"unknown option -x.wav (for the file -x.wav, put -- before it: pvplay -- -x.wav)"}},
        {{"-y.wav"}, "", 2, {"unknown option -y.wav (pvplay --help"}},
        {{"ok.wav"},
         "SDL_AUDIODRIVER=nonesuch",
         3,
         {"no sound device", "--render OUT.wav", "SDL_AUDIODRIVER=dummy", "SDL_AUDIODRIVER=disk"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // With no setting to pass, the call leaves the helper's own default environment in place
        // instead of handing it an empty one.
        Ran r = c.env.empty() ? pvplay(dir, c.args) : pvplay(dir, c.args, "", c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const char* s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
    }
    // One case asked to render ok.wav onto itself. The refusal must come before the file is opened
    // for writing, or the input would be lost.
    EXPECT_EQ(slurp(dir.file("ok.wav")), Wav{}.bytes());
}

// a.wav is the reference, made with the long options and separate values. Each other spelling must
// give the same bytes, so this also holds the synthesizer to one result whatever the number of
// threads.
TEST(PlayCli, ValuesAfterAnEqualsSignAndTheShortFormsMeanTheSame) {
    ScratchDir dir;
    spit(dir.file("ok.wav"), Wav{}.bytes());
    spit(dir.file("tune.mid"), midi_file());
    Ran base = pvplay(dir, {"ok.wav", "tune.mid", "--gain", "0.5", "--render", "a.wav"});
    ASSERT_EQ(base.status, 0) << base.err;
    for (auto& args : std::vector<std::vector<std::string>>{
             {"ok.wav", "tune.mid", "--gain=0.5", "--render=b.wav"},
             // more synthesizer threads, the same sound
             {"ok.wav", "tune.mid", "--cpu-cores=3", "-g", "0.5", "--render", "b.wav"},
             {"-g", "0.5", "-F", "b.wav", "ok.wav", "tune.mid"},
             {"-g", "0.5", "-F", "b.out", "-T", "wav", "ok.wav", "tune.mid"},
         }) {
        SCOPED_TRACE(args[1]);
        Ran r = pvplay(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Only the last list has "b.out" at index 3. Its name doesn't end in .wav, so -T has to
        // name the type. Every list needs at least four items for this test to be valid.
        std::string out = args[3] == "b.out" ? "b.out" : "b.wav";
        // Compared inside EXPECT_TRUE so that a failure does not print two whole WAV files.
        EXPECT_TRUE(slurp(dir.file(out)) == slurp(dir.file("a.wav")));
        // Removed so that a later spelling that writes nothing can't pass with this file.
        fs::remove(dir.file(out));
    }
    // The gain did something.
    ASSERT_EQ(pvplay(dir, {"ok.wav", "tune.mid", "--render", "c.wav"}).status, 0);
    // If --gain were ignored, all the spellings above would still agree; a render without it has
    // to differ.
    EXPECT_FALSE(slurp(dir.file("c.wav")) == slurp(dir.file("a.wav")));
    // -q drops the patch lines; no progress line where standard error is
    // not a terminal, quiet or not.
    EXPECT_NE(base.err.find("pvplay: track 1 needs"), std::string::npos) << base.err;
    // The base run above did show a "needs" line for this tune, so its absence here is the work of
    // the option.
    for (const char* quiet : {"-q", "--quiet"}) {
        Ran q = pvplay(dir, {quiet, "tune.mid", "--render", "q.wav"});
        EXPECT_EQ(q.status, 0) << q.err;
        EXPECT_EQ(q.err.find("needs"), std::string::npos) << q.err;
        EXPECT_NE(q.out.find("Now playing"), std::string::npos) << q.out;  // the program's own text stays
    }
    // A return to the start of the line and the code that erases it are how a progress line would
    // redraw itself. The base run was not quiet, so this checks the terminal rule alone.
    EXPECT_EQ(base.err.find("\r\033[K"), std::string::npos);
}

// Two channels share a patch and a third plays percussion, which must be named as the drum kit and
// not by its program number.
TEST(PlayCli, PatchLinesNameEachPatchOnceAndTheDrumKitAlone) {
    ScratchDir dir;
    // Harp on channels 1 and 2, a program change on the percussion channel,
    // notes on all three.
    Bytes t = {0,          char(0xC0), 46,         0,  char(0xC1), 46,   0,          char(0xC9), 0,          0,
               char(0x90), 60,         100,        0,  char(0x91), 64,   100,        0,          char(0x99), 36,
               100,        0x60,       char(0x80), 60, 0,          0,    char(0x81), 64,         0,          0,
               char(0x89), 36,         0,          0,  char(0xFF), 0x2F, 0};
    Bytes f = "MThd";
    // A header of 6 bytes: format 0, one track, 96 ticks to the quarter note. The notes are held
    // for 60h, or 96 ticks, which is one quarter.
    f += Bytes{0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
    f += "MTrk";
    // The track length is a big-endian 32-bit number with only its last byte filled in. The 37
    // bytes of events fit; a track of 256 or more would need the other bytes too.
    f += Bytes{0, 0, 0, char(t.size())};
    spit(dir.file("harp.mid"), f + t);
    Ran r = pvplay(dir, {"harp.mid", "--render", "out.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Program 46 in the file is shown as 47, since the names count from 1. The newline at the end
    // of the text matters: it proves that nothing follows the drum kit, neither a second harp nor
    // a patch for the percussion channel's program change.
    EXPECT_NE(r.err.find("pvplay: track 1 needs 47 Harp LP, the drum kit\n"), std::string::npos) << r.err;
}

// Both lists are kept by hand. A new option or exit code has to be added to the help, to the
// README and to each list here, or the test will not notice that it is missing.
TEST(PlayCli, HelpListsEveryOptionKeyAndExitCode) {
    ScratchDir dir;
    Ran help = pvplay(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    // The exit codes are looked for with the newline and indent before them, so that a digit
    // elsewhere in the text can't pass for one.
    for (const char* s : {"--cpu-cores",  "--render",
                          "-F OUT",       "--type",
                          "-T T",         "--gain",
                          "-g G",         "--max-length",
                          "--soundfont",  "--keys",
                          "-q, --quiet",  "--examples",
                          "--com-dir",    "--help",
                          "--version",    "--  ",
                          "FILE -",       "FIFO",
                          "RMID",         "Esc",
                          "\",\" \".\"",  "\"<\" \">\"",
                          "P pause",      "Ctrl-C",
                          "Ctrl-Z",       "SDL_AUDIODRIVER=dummy",
                          "sdlaudio.raw", "\n  0 ",
                          "\n  1 ",       "\n  2 ",
                          "\n  3 ",       "\n  4 ",
                          "\n  130 ",     "\n  141 "})
        EXPECT_NE(help.out.find(s), std::string::npos) << s;
    // The README's table of options and exit codes says the same.
    std::string readme = slurp(std::string(PV_SOURCE_DIR) + "/README.md");
    // These are pieces of the README's own table rows, bars and backquotes included, so rewording
    // the start of a row means changing it here as well.
    for (const char* s : {"| `--render OUT`, `-F OUT` |",
                          "| `--type T`, `-T T` |",
                          "| `--gain G`, `-g G` |",
                          "| `--cpu-cores N` |",
                          "| `--max-length L` |",
                          "| `--soundfont FILE.sf2` |",
                          "| `--keys ",
                          "| `-q`, `--quiet` |",
                          "| `--examples DIR` |",
                          "| `--com-dir DIR` |",
                          "`--help`, `--version`",
                          "`--` ends",
                          "| 0 | every file played",
                          "| 1 | a file was not played",
                          "| 2 | the command line",
                          "| 3 | the sound has nowhere",
                          "| 4 | the DOS program did not end",
                          "| 130 | Ctrl-C ended pvplay",
                          "| 141 | standard output was a pipe",
                          "sdlaudio.raw",
                          "process substitution"})
        EXPECT_NE(readme.find(s), std::string::npos) << s;
    Ran version = pvplay(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared: one line with the version the build was given, and nothing
    // else.
    EXPECT_EQ(version.out, std::string("pvplay ") + PV_VERSION + "\n");
}

}  // namespace
