// What pvplay reads and writes, as a user names it: the node --render
// names (written through or replaced, never clobbered), the file types it
// writes, a write that fails, the length of a render, standard input, FIFOs
// and RIFF-wrapped MIDI files, and names that are not plain text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <chrono>
#include <thread>

#include "test_play_cli.h"

namespace {

using namespace play_cli;

uint32_t le32(const Bytes& b, size_t o) {
    return uint32_t(uint8_t(b[o]) | uint8_t(b[o + 1]) << 8 | uint8_t(b[o + 2]) << 16 |
                    uint32_t(uint8_t(b[o + 3])) << 24);
}

size_t entries(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// One note of a quarter of a second, then a rest of `rest` ticks (at 96 a
// quarter and 120 beats a minute) before the end of the track.
Bytes note_then_rest(uint32_t rest) {
    Bytes t = {0x00,       char(0xFF), 0x51, 0x03, 0x07,       char(0xA1), 0x20, 0x00,
               char(0x90), 60,         100,  0x30, char(0x80), 60,         0};
    Bytes v;
    for (int shift = 21; shift > 0; shift -= 7)
        if (rest >> shift) v += char(0x80 | ((rest >> shift) & 0x7F));
    v += char(rest & 0x7F);
    t += v + Bytes{char(0xFF), 0x2F, 0x00};
    Bytes f = "MThd";
    f += Bytes{0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
    f += "MTrk";
    put32(f, 0);
    f.replace(f.size() - 4, 4, Bytes{0, 0, char(t.size() >> 8), char(t.size() & 0xFF)});
    return f + t;
}

// Waits until a background reader has written a whole WAV stream.
Bytes read_when_whole(const fs::path& p) {
    for (int i = 0; i < 500; ++i) {
        Bytes b = slurp(p);
        if (b.size() >= 44 && le32(b, 40) == b.size() - 44) return b;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return slurp(p);
}

TEST(PlayFiles, OutIsReplacedBesideItOrWrittenThroughNeverClobbered) {
    ScratchDir dir;
    spit(dir.file("ok.wav"), Wav{}.bytes());
    Ran plain = pvplay(dir, {"ok.wav", "--render", "plain.wav"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    Bytes rendered = slurp(dir.file("plain.wav"));

    // A link: the file it names is replaced, and the link stays a link.
    fs::create_directory(dir.file("real"));
    spit(dir.file("real/target.wav"), "an earlier render");
    fs::create_symlink("real/target.wav", dir.file("link.wav"));
    fs::create_symlink("real/new.wav", dir.file("dangling.wav"));
    for (const char* link : {"link.wav", "dangling.wav"}) {
        SCOPED_TRACE(link);
        Ran r = pvplay(dir, {"ok.wav", "--render", link});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(dir.file(link)));
        EXPECT_EQ(slurp(dir.file(link)), rendered);
    }
    EXPECT_EQ(entries(dir.file("real")), 2u);  // target.wav, new.wav: no temporary beside them

    // A FIFO is written through to its reader, and stays a FIFO.
    ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0644), 0);
    Ran r = pvplay(dir, {"ok.wav", "--render", "pipe.wav"}, "", "SDL_AUDIODRIVER=dummy",
                   "(timeout 10 cat pipe.wav > got.wav 2>/dev/null &) &&");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_fifo(dir.file("pipe.wav")));
    Bytes got = read_when_whole(dir.file("got.wav"));
    ASSERT_GE(got.size(), rendered.size());
    EXPECT_EQ(got.compare(44, rendered.size() - 44, rendered, 44), 0);

    // /dev/stdout, here a file: the file it leads to is replaced.
    Ran to_stdout = pvplay(dir, {"ok.wav", "--render", "/dev/stdout", "--type", "wav"});
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_TRUE(to_stdout.out == rendered);

    // A character device too (one of our own: making it needs root).
    if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        Ran to_null = pvplay(dir, {"ok.wav", "--render", "null"});
        EXPECT_EQ(to_null.status, 0) << to_null.err;
        EXPECT_EQ(fs::status(dir.file("null")).type(), fs::file_type::character);
    }

    // What is refused, before anything plays, with the system's reason.
    fs::create_directory(dir.file("songs"));
    spit(dir.file("kept.wav"), "an earlier render");
    fs::permissions(dir.file("kept.wav"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    struct {
        const char* out;
        const char* says;
    } refused[] = {
        {"kept.wav", "cannot write kept.wav: Permission denied (it is write-protected)"},
        {"songs", "cannot write songs: Is a directory"},
        {"songs/", "cannot write songs/: Is a directory"},
        {"nowhere/o.wav", "cannot write nowhere/o.wav: No such file or directory"},
    };
    size_t before = entries(dir.path());
    for (auto& c : refused) {
        SCOPED_TRACE(c.out);
        Ran no = pvplay(dir, {"ok.wav", "--render", c.out});
        EXPECT_EQ(no.status, 3) << no.err;
        EXPECT_NE(no.err.find(c.says), std::string::npos) << no.err;
        EXPECT_EQ(slurp(dir.file("kept.wav")), "an earlier render");
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_EQ(entries(dir.file("songs")), 0u);
    }
}

// The soundfont and the programs are checked before any file plays, each
// with the system's reason; a missing program is set-up, not the file's fault.
TEST(PlayFiles, SoundfontAndProgramsAreCheckedFirstWithTheReason) {
    ScratchDir dir;
    spit(dir.file("ok.wav"), Wav{}.bytes());
    spit(dir.file("tune.mid"), midi_file());
    fs::create_directory(dir.file("songs"));
    struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        // Given, it is checked even when only WAV files play.
        {{"ok.wav", "--soundfont", "none.sf2"}, "pvplay: cannot open soundfont none.sf2: No such file or directory"},
        {{"ok.wav", "--soundfont", "songs"}, "pvplay: cannot open soundfont songs: Is a directory"},
        {{"ok.wav", "--com-dir", "songs"},
         "pvplay: cannot run PVWAV.COM: songs/PVWAV.COM: No such file or directory (--com-dir names the folder"},
        {{"tune.mid", "--com-dir", "songs"}, "pvplay: cannot run PVMIDI.COM: songs/PVMIDI.COM: No such file"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        for (bool render : {true, false}) {
            auto args = c.args;
            if (render) args.insert(args.end(), {"--render", "out.wav"});
            Ran r = pvplay(dir, args);
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(dir.file("out.wav")));
        }
    }
}

TEST(PlayFiles, AFailedWriteEndsTheRenderAndKeepsTheEarlierOut) {
    ScratchDir dir;
    spit(dir.file("a.wav"), Wav{.seconds = 2}.bytes());
    spit(dir.file("b.wav"), Wav{.seconds = 2}.bytes());
    spit(dir.file("out.wav"), "an earlier render");
    // A file size limit of 100 KB (the render is 700 KB): the write fails,
    // and the second file is never played.
    Ran r = pvplay(dir, {"a.wav", "b.wav", "--render", "out.wav"}, "", "SDL_AUDIODRIVER=dummy", "ulimit -f 200 &&");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("pvplay: writing out.wav failed: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pvplay: b.wav"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir.file("out.wav")), "an earlier render");
    EXPECT_EQ(entries(dir.path()), 3u);
    // A full device: said in the system's words.
    if (mknod(dir.file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
        Ran full = pvplay(dir, {"a.wav", "b.wav", "--render", "full"});
        EXPECT_EQ(full.status, 3) << full.err;
        EXPECT_NE(full.err.find("pvplay: writing full failed: No space left on device"), std::string::npos) << full.err;
        EXPECT_EQ(full.err.find("pvplay: b.wav"), std::string::npos) << full.err;
    }
}

TEST(PlayFiles, SilenceEndsAMidiFileAndMaxLengthSetsALength) {
    ScratchDir dir;
    spit(dir.file("rest.mid"), note_then_rest(0x0FFFFFFF));  // a rest of about 80 days
    spit(dir.file("tone.wav"), Wav{.seconds = 2}.bytes());
    struct {
        std::vector<std::string> args;
        double min_s, max_s;
        const char* says;
    } cases[] = {
        {{"rest.mid"}, 10.25, 11.5, "pvplay: rest.mid was silent for 10 s, which ends it"},
        {{"rest.mid", "--max-length", "0:12"}, 12, 12, nullptr},  // silence and all
        {{"rest.mid", "--max-length=0.1"}, 0.1, 0.1, nullptr},
        {{"tone.wav", "--max-length", "1.5"}, 1.5, 1.5, nullptr},
        {{"tone.wav", "--max-length", "9"}, 2, 2.03, nullptr},  // shorter than that
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto args = c.args;
        args.insert(args.end(), {"--render", "out.wav"});
        Ran r = pvplay(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes out = slurp(dir.file("out.wav"));
        double s = (out.size() - 44) / 4 / 44100.0;
        EXPECT_GE(s, c.min_s - 1e-4);
        EXPECT_LE(s, c.max_s + 1e-4);
        if (c.says) EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        else EXPECT_EQ(r.err.find("silent"), std::string::npos) << r.err;
        // Cut at a length: faded out to the last frame, no click.
        if (c.min_s == c.max_s && c.args[0] == "tone.wav")
            for (size_t o = out.size() - 16; o < out.size(); o += 2)
                EXPECT_LT(std::abs(int16_t(uint8_t(out[o]) | uint8_t(out[o + 1]) << 8)), 200) << o;
    }
}

TEST(PlayFiles, StandardInputAndFifosAreLookedAtBeforeTheyAreKept) {
    ScratchDir dir;
    // Under the name standard input's copy has: the player's timing
    // depends on the length of the name it prints.
    spit(dir.file("STDIN"), midi_file());
    Ran file = pvplay(dir, {"STDIN", "--render", "file.wav"});
    ASSERT_EQ(file.status, 0) << file.err;
    fs::create_directory(dir.file("f"));
    ASSERT_EQ(mkfifo(dir.file("f/STDIN").c_str(), 0644), 0);
    struct {
        std::string before;  // what feeds it
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        // Endless: refused on its first bytes, or at the most a MIDI file
        // can hold, instead of kept to the end.
        {"yes |", {"-"}, 1, "cannot play standard input: it is neither a RIFF WAVE file nor a MIDI file"},
        {"(printf MThd; cat /dev/zero) |", {"-"}, 1, "cannot play standard input: it is longer than 64 MB"},
        {"true |", {"-"}, 1, "cannot play standard input: it is empty"},
        // A FIFO is read as standard input is; with nothing writing to it
        // there is nothing to wait for.
        {"", {"f/STDIN"}, 1, "cannot play f/STDIN: it is a FIFO that nothing writes to"},
        {"(timeout 10 cat STDIN > f/STDIN 2>/dev/null &) &&", {"f/STDIN"}, 0, nullptr},
        {"cat STDIN |", {"-"}, 0, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.before + " " + c.args[0]);
        auto args = c.args;
        args.insert(args.end(), {"--render", "out.wav"});
        fs::remove(dir.file("out.wav"));
        Ran r = pvplay(dir, args, "", "TMPDIR=" + quote(dir.path().string()) + " SDL_AUDIODRIVER=dummy", c.before);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.says) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir.file("out.wav")));
        } else {
            EXPECT_TRUE(slurp(dir.file("out.wav")) == slurp(dir.file("file.wav")));
        }
        // No copy is left.
        for (auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().rfind("pvplay-", 0), std::string::npos) << e.path();
    }
    // A refused file on standard input: the conversion is one for the pipe,
    // not one naming a temporary copy.
    spit(dir.file("alaw.wav"), Wav{.tag = 6, .bits = 8}.bytes());
    Ran refused = pvplay(dir, {"-", "--render", "out.wav"}, dir.file("alaw.wav"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("this makes it playable: sox -t wav - -b 16 -t wav -\n"), std::string::npos)
        << refused.err;
    Ran converted = pvplay(dir, {"-", "--render", "out.wav"}, "", "SDL_AUDIODRIVER=dummy",
                           "sox -t wav - -b 16 -t wav - < alaw.wav 2>/dev/null |");
    EXPECT_EQ(converted.status, 0) << converted.err;
}

TEST(PlayFiles, RiffWrappedMidiIsUnwrappedForThePlayer) {
    ScratchDir dir;
    Bytes smf = midi_file();
    Bytes body = "RMIDdata";
    put32(body, static_cast<uint32_t>(smf.size()));
    body += smf + (smf.size() % 2 ? Bytes(1, '\0') : Bytes());
    Bytes rmid = "RIFF";
    put32(rmid, static_cast<uint32_t>(body.size()));
    spit(dir.file("tune.rmi"), rmid + body);
    spit(dir.file("tune.mid"), smf);
    Bytes no_data = "RIFF";
    put32(no_data, 4);
    spit(dir.file("empty.rmi"), no_data + "RMID");
    // Each against the plain file given the same way (the player's timing
    // depends on the length of the name it prints).
    for (auto& [file, plain] : std::vector<std::pair<std::string, std::string>>{{"tune.rmi", "tune.mid"}, {"-", "-"}}) {
        SCOPED_TRACE(file);
        auto in = [&](const std::string& f) { return file == "-" ? dir.file(f) : std::string(); };
        ASSERT_EQ(pvplay(dir, {plain == "-" ? "-" : plain, "--render", "plain.wav"}, in("tune.mid")).status, 0);
        Ran r = pvplay(dir, {file, "--render", "out.wav"}, in("tune.rmi"));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(slurp(dir.file("out.wav")) == slurp(dir.file("plain.wav")));
    }
    Ran r = pvplay(dir, {"empty.rmi", "--render", "out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot play empty.rmi: it is a RIFF MIDI file (RMID) without a \"data\" chunk"),
              std::string::npos)
        << r.err;
}

TEST(PlayFiles, TypesByExtensionOrTypeOption) {
    if (std::system("command -v sox >/dev/null") != 0) GTEST_FAIL() << "sox is missing (deps.txt lists it)";
    ScratchDir dir;
    spit(dir.file("ok.wav"), Wav{.seconds = 1}.bytes());
    ASSERT_EQ(pvplay(dir, {"ok.wav", "--render", "plain.wav"}).status, 0);
    Bytes plain = slurp(dir.file("plain.wav"));
    struct {
        std::vector<std::string> args;
        const char* magic;  // the file's first bytes
        const char* type;   // as soxi names it
        bool lossless;      // the samples come back exactly
    } cases[] = {
        {{"--render", "out.flac"}, "fLaC", "flac", true},
        {{"--render", "out.ogg"}, "OggS", "vorbis", false},
        {{"--render", "out.aiff"}, "FORM", "aiff", true},
        {{"--render", "OUT.AIF"}, "FORM", "aiff", true},
        {{"--render", "out.wav", "--type", "flac"}, "fLaC", "flac", true},
        {{"--render", "out.snd", "-T", "oga"}, "OggS", "vorbis", false},
        {{"--render=out.wav", "--type=wav"}, "RIFF", "wav", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        auto args = c.args;
        args.insert(args.begin(), "ok.wav");
        Ran r = pvplay(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string out = c.args[0] == "--render=out.wav" ? "out.wav" : c.args[1];
        Bytes b = slurp(dir.file(out));
        EXPECT_EQ(b.substr(0, 4), c.magic);
        std::string soxi = "soxi -t " + quote(dir.file(out)) + " > " + quote(dir.file("t.txt"));
        std::string want_type = std::string(c.type) == "vorbis" ? "vorbis" : c.type;
        ASSERT_EQ(std::system(soxi.c_str()), 0);
        EXPECT_EQ(slurp(dir.file("t.txt")), want_type + "\n");
        if (c.lossless) {
            std::string raw = "sox " + quote(dir.file(out)) + " -t raw " + quote(dir.file("raw"));
            ASSERT_EQ(std::system(raw.c_str()), 0);
            EXPECT_TRUE(slurp(dir.file("raw")) == plain.substr(44));
        }
        for (const std::string& f : {out, std::string("t.txt"), std::string("raw")}) fs::remove(dir.file(f));
    }
    // Streamed: FLAC and Ogg can be, AIFF cannot.
    Ran flac = pvplay(dir, {"ok.wav", "--render", "-", "--type", "flac"});
    EXPECT_EQ(flac.status, 0) << flac.err;
    EXPECT_EQ(flac.out.substr(0, 4), "fLaC");
    struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"--render", "out.mp3"}, "pvplay does not write .mp3 files"},
        {{"--render", "out"}, "has no extension"},
        {{"--render", "out.wav", "--type", "mp3"}, "--type mp3: pvplay writes wav, flac, ogg and aiff"},
        {{"--type", "flac"}, "--type goes with --render"},
        {{"--render", "-", "-T", "aiff"}, "an AIFF file needs a file pvplay can seek in"},
    };
    for (auto& c : refused) {
        SCOPED_TRACE(c.args.back());
        auto args = c.args;
        args.insert(args.begin(), "ok.wav");
        Ran r = pvplay(dir, args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(entries(dir.path()), 2u);  // ok.wav, plain.wav
}

TEST(PlayFiles, NamesAreShownEscapedAndDashNamesGetDotSlashInHints) {
    ScratchDir dir;
    Bytes alaw = Wav{.tag = 6, .bits = 8}.bytes();
    std::string hostile = "x\033]0;owned\a\033[2J.wav";
    spit(dir.file(hostile), alaw);
    Ran r = pvplay(dir, {hostile, "--render", "out.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\a'), std::string::npos) << r.err;
    // As ls shows it: what a shell takes back.
    std::string shown = "'x'$'\\033'']0;owned'$'\\a\\033''[2J.wav'";
    EXPECT_NE(r.err.find("cannot play " + shown + ": its format tag is 6"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sox " + shown + " -b 16 "), std::string::npos) << r.err;
    // Wherever a name or a value comes back in a message.
    spit(dir.file("ok.wav"), Wav{}.bytes());
    for (auto& args : std::vector<std::vector<std::string>>{
             {"\033[2Jgone.wav", "--render", "o.wav"},
             {"ok.wav", "--render", "o\033[2J.mp3"},
             {"ok.wav", "--render", "o.wav", "--type", "\033[2J"},
             {"ok.wav", "--render", "ok\033[2J.wav/"},
             {"ok.wav", "--keys", "1:\033[2J"},
             {"ok.wav", "--gain", "\033[2J"},
             {"-\033[2J"},
             {"ok.wav", "--soundfont", "\033[2J.sf2"},
         }) {
        SCOPED_TRACE(args.back());
        Ran r = pvplay(dir, args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("\\033"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
    }
}

}  // namespace
