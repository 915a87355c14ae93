// The sound engine of pvplay on the host: the digital voice's decoding,
// resampling and gains, the MIDI byte parser, the track scan, the DOS names,
// the terminal's keys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <optional>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio_out.h"
#include "dos_name.h"
#include "gain.h"
#include "midi_parser.h"
#include "smf_track.h"
#include "terminal_keys.h"
#include "test_scratch.h"
#include "voice.h"

namespace {

using namespace play;

std::vector<uint8_t> sine16(unsigned rate, double f, double seconds, double amp, double phase) {
    std::vector<uint8_t> b;
    size_t n = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < n; ++i) {
        int16_t v = static_cast<int16_t>(std::lround(amp * 32767 * std::sin(2 * M_PI * f * i / rate + phase)));
        b.push_back(v & 0xFF);
        b.push_back(static_cast<uint16_t>(v) >> 8);
    }
    return b;
}

std::vector<float> drain(DigitalVoice& v) {
    v.flush();
    std::vector<float> out(2 * v.end_frame(), 0.0f);
    v.mix_into(0, out.data(), v.end_frame());
    return out;
}

TEST(PlayGains, VolumeIsLinearAndCentrePanIsUnity) {
    struct {
        unsigned vol, pan;
        float l, r;
    } cases[] = {
        {4095, 7, 1, 1},  {0, 7, 0, 0},           {2048, 7, 0.5f, 0.5f}, {4095, 15, 1, 0},
        {4095, 0, 0, 1},  {4095, 11, 1, 0.7071f},  // halfway to the left end: the far side at cos 45 degrees
        {9999, 99, 1, 0},                          // out of range is clamped
    };
    for (auto c : cases) {
        Gains g = voice_gains(c.vol, c.pan);
        EXPECT_NEAR(g.left, c.l, 2e-3) << c.vol << "/" << c.pan;
        EXPECT_NEAR(g.right, c.r, 2e-3) << c.vol << "/" << c.pan;
    }
    for (unsigned p = 1; p <= 15; ++p) {  // moving left never lowers the left side
        EXPECT_GE(voice_gains(4095, p).left, voice_gains(4095, p - 1).left);
        EXPECT_LE(voice_gains(4095, p).right, voice_gains(4095, p - 1).right);
    }
}

TEST(PlayVoice, ResamplesToTheSourceWaveAtItsStartTime) {
    // 22050 Hz mono at full volume, centre pan, starting at 10 ms.
    double phase = 0.5, f = 440;
    auto src = sine16(22050, f, 0.5, 0.5, phase);
    DigitalVoice v;
    v.play(10000, src.data(), src.size(), 22050, 16, 1, 4095, 7);
    auto out = drain(v);
    size_t start = frame_of(10000);
    ASSERT_EQ(out[2 * (start - 1)], 0.0f);
    size_t frames = out.size() / 2 - start;
    EXPECT_NEAR(frames, 0.5 * kOutRate, 3);
    double worst = 0;
    for (size_t j = 0; j + 4 < frames; ++j) {
        double want = 0.5 * std::sin(2 * M_PI * f * j / kOutRate + phase);
        worst = std::max({worst, std::fabs(out[2 * (start + j)] - want), std::fabs(out[2 * (start + j) + 1] - want)});
    }
    EXPECT_LT(worst, 0.003);
}

TEST(PlayVoice, PiecesAtTheirTimesJoinWithoutASeam) {
    auto src = sine16(11025, 300, 0.4, 0.8, 0);
    DigitalVoice whole, pieces;
    whole.play(0, src.data(), src.size(), 11025, 16, 1, 4095, 7);
    // 4096-byte pieces, each at its start time rounded to a microsecond.
    for (size_t off = 0; off < src.size(); off += 4096) {
        uint64_t t = static_cast<uint64_t>(std::llround(off / 2 * 1e6 / 11025));
        pieces.play(t, src.data() + off, std::min<size_t>(4096, src.size() - off), 11025, 16, 1, 4095, 7);
    }
    auto a = drain(whole), b = drain(pieces);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_FLOAT_EQ(a[i], b[i]) << i;
}

TEST(PlayVoice, LatePieceStartsOnItsOwnTimeAfterSilence) {
    std::vector<uint8_t> loud(200, 0xFF);  // 8-bit unsigned near full scale
    DigitalVoice v;
    v.play(0, loud.data(), loud.size(), 8000, 8, 1, 4095, 7);
    v.play(100000, loud.data(), loud.size(), 8000, 8, 1, 4095, 7);
    auto out = drain(v);
    size_t gap_from = 200 * kOutRate / 8000 + 2, gap_to = frame_of(100000);
    for (size_t i = gap_from; i < gap_to; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
    EXPECT_NEAR(out[2 * gap_to], 127 / 128.0, 1e-3);
}

TEST(PlayVoice, DecodesEightBitStereoInChannelOrder) {
    // L R pairs: 0x80 is silence, 0x00 the negative end, 0xFF the positive.
    std::vector<uint8_t> b;
    for (int i = 0; i < 100; ++i) b.insert(b.end(), {0x00, 0xC0});
    DigitalVoice v;
    v.play(0, b.data(), b.size(), 44100, 8, 2, 4095, 7);
    auto out = drain(v);
    EXPECT_FLOAT_EQ(out[20], -1.0f);
    EXPECT_FLOAT_EQ(out[21], 0.5f);
    // Any channel count but 1 is read as stereo frames, as the card's format
    // flags say; at half volume and pan 15 (full left) the left sample halves
    // and the right one is silent.
    DigitalVoice s;
    s.play(0, b.data(), b.size(), 44100, 8, 3, 2048, 15);
    out = drain(s);
    EXPECT_NEAR(out[20], -0.5f, 1e-3);
    EXPECT_FLOAT_EQ(out[21], 0.0f);
}

TEST(PlayMidiParser, AssemblesMessages) {
    std::vector<std::vector<uint8_t>> got;
    MidiParser p([&](const MidiMessage& m) {
        std::vector<uint8_t> v{m.status};
        if (m.status == 0xF0) v.insert(v.end(), m.sysex.begin(), m.sysex.end());
        else
            for (int i = 0; i < midi_data_length(m.status); ++i) v.push_back(i ? m.data2 : m.data1);
        got.push_back(v);
    });
    const uint8_t in[] = {
        0x40,                        // stray data byte, before any status: dropped
        0x90, 60,   100,  62,   90,  // running status
        0xC3, 5,    6,               // one data byte each
        0x91, 64,   0xF8, 70,        // a clock byte inside a message
        0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7,
        0x50,  // system exclusive cancelled running status
        0xE0, 0x00, 0x40,
    };
    for (uint8_t b : in) p.feed(b);
    std::vector<std::vector<uint8_t>> want = {
        {0x90, 60, 100},   {0x90, 62, 90}, {0xC3, 5}, {0xC3, 6}, {0xF8}, {0x91, 64, 70}, {0xF0, 0x7E, 0x7F, 0x09, 0x01},
        {0xE0, 0x00, 0x40}};
    EXPECT_EQ(got, want);
}

TEST(PlayTrackScan, FindsProgramChangesOnlyWhereTheyAreEvents) {
    std::vector<uint8_t> t = {0x00, 0xFF, 0x01, 0x03, 0xC5, 0xC6, 0xC7,  // text whose bytes look like program changes
                              0x00, 0xC0, 40,   0x10, 0x90, 60,   100,  0x10, 62,   100,  // running status
                              0x00, 0xF0, 0x02, 0xC1, 0xF7,  // system exclusive with a C1 inside
                              0x00, 0xC9, 0,    0x00, 0x99, 36,   100,  0x00, 0xC0, 40,  // repeated: listed once
                              0x00, 0xC1, 73,   0x00, 0xFF, 0x01, 0x00, 0x00, 74,  // running status past a meta event
                              0x00, 0xC2, 0xFF,                                    // as PVMIDI sends it: 127
                              0x00, 0xFF, 0x2F, 0x00};
    TrackPatches tp = scan_patches(t);
    std::vector<std::pair<int, int>> want = {{0, 40}, {9, 0}, {1, 73}, {1, 74}, {2, 127}};
    EXPECT_EQ(tp.programs, want);
    EXPECT_TRUE(tp.drums);
    // A track cut inside an event gives what came before it.
    std::vector<uint8_t> cut(t.begin(), t.begin() + 9);
    EXPECT_TRUE(scan_patches(cut).programs.empty());
}

TEST(PlaySmfTimes, FollowsTheTempoMapAsThePlayerDoes) {
    // Division 96; 1000000 us a quarter (10416 us a tick, truncated), from
    // tick 192 on 250000 (2604); notes at ticks 96 and 288, the end at 384.
    // Without the first tempo event, the file format's 500000 (5208) holds
    // until tick 192.
    auto file = [](bool tempo_at_start) {
        std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
        std::vector<uint8_t> t1 = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x81, 0x40, 0xFF,
                                   0x51, 0x03, 0x03, 0xD0, 0x90, 0x00, 0xFF, 0x2F, 0x00};
        if (!tempo_at_start) t1[2] = 0x01;  // a text event at 0 instead: no tempo before tick 192
        std::vector<uint8_t> t2 = {0x60, 0x90, 60, 100, 0x81, 0x40, 0x90, 62,  100,
                                   0x60, 0x80, 62, 0,   0x00, 0xFF, 0x2F, 0x00};
        for (auto* t : {&t1, &t2}) {
            f.insert(f.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(t->size())});
            f.insert(f.end(), t->begin(), t->end());
        }
        return f;
    };
    struct {
        bool tempo_at_start;
        double first, second, length;
    } cases[] = {
        {true, 96 * 10416e-6, (192 * 10416 + 96 * 2604) * 1e-6, (192 * 10416 + 192 * 2604) * 1e-6},
        {false, 96 * 5208e-6, (192 * 5208 + 96 * 2604) * 1e-6, (192 * 5208 + 192 * 2604) * 1e-6},
    };
    for (auto c : cases) {
        auto st = smf_times(file(c.tempo_at_start));
        ASSERT_TRUE(st);
        ASSERT_EQ(st->note_ons.size(), 2u);
        EXPECT_NEAR(st->note_ons[0], c.first, 1e-9);
        EXPECT_NEAR(st->note_ons[1], c.second, 1e-9);
        EXPECT_NEAR(st->length_s, c.length, 1e-9);
    }
    EXPECT_FALSE(smf_times({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0}));
}

TEST(PlayDosName, ShortNamesStayAndLongOnesGetAnAlias) {
    struct {
        const char* host;
        const char* dos;
    } cases[] = {
        {"song.mid", "SONG.MID"},
        {"TUNE.MID", "TUNE.MID"},
        {"a", "A"},
        {"longfilename.mid", "LONGFI~1.MID"},
        {"My Song (live).wav", "MYSONG~1.WAV"},
        {"a.b.c", "AB~1.C"},
        {"x.midi", "X~1.MID"},
        {".hidden", "HIDDEN~1"},
        {"été.wav", "T~1.WAV"},
        {"+++.mid", "FILE~1.MID"},
    };
    for (auto c : cases) {
        EXPECT_EQ(dos_alias(c.host), c.dos) << c.host;
        EXPECT_TRUE(is_dos_name(dos_alias(c.host))) << c.host;
    }
}

// The WAV writer on a file it seeks in (the header patched at the end)
// and on a stream (the header says the promised length, or 0xFFFFFFFF).
TEST(PlayWavWriter, HeaderCountsTheFramesOrSaysTheStreamsLength) {
    ScratchDir scratch;
    struct {
        bool seekable;
        std::optional<uint64_t> promised;
        uint32_t riff, data;  // the header's sizes
        size_t frames;        // in the file
    } cases[] = {
        {true, std::nullopt, 36 + 12, 12, 3},
        {false, std::nullopt, 0xFFFFFFFF, 0xFFFFFFFF, 3},
        {false, 5, 36 + 20, 20, 5},  // padded with silence
        {false, 2, 36 + 8, 8, 2},    // cut there
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.frames);
        std::string path = scratch.file("out.wav");
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::string error;
        auto w = open_writer(AudioType::Wav, fd, c.seekable, 44100, c.promised, error);
        ASSERT_TRUE(w) << error;
        int16_t frames[6] = {1, -1, 32767, -32768, 0, 258};
        EXPECT_TRUE(w->write(frames, 3));
        EXPECT_TRUE(w->close());
        ::close(fd);
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(b.size(), 44u + 4 * c.frames);
        auto le32 = [&](size_t o) {
            return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24);
        };
        EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
        EXPECT_EQ(le32(4), c.riff);
        EXPECT_EQ(le32(24), 44100u);
        EXPECT_EQ(le32(40), c.data);
        EXPECT_EQ(b[48], 0xFF);  // -32768... 32767 little-endian
        EXPECT_EQ(b[49], 0x7F);
        if (c.frames > 3) EXPECT_EQ(b[56], 0);  // padding
        if (c.frames >= 3) {
            EXPECT_EQ(b[54], 2);  // 258 little-endian
            EXPECT_EQ(b[55], 1);
        }
    }
    // A render past 4 GiB: its sizes stay at 0xFFFFFFFF instead of wrapping.
    for (uint64_t bytes : {0xFFFFFFFFull - 36, 0xFFFFFFFFull, 6ull << 30}) {
        auto h = wav_header(44100, 2, bytes);
        auto le32 = [&](size_t o) {
            return uint32_t(h[o] | h[o + 1] << 8 | h[o + 2] << 16 | uint32_t(h[o + 3]) << 24);
        };
        EXPECT_EQ(le32(4), bytes + 36 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes + 36)) << bytes;
        EXPECT_EQ(le32(40), bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes)) << bytes;
    }
}

// The bytes typed, each at at_ms, then a pause: the keys that come out.
std::vector<int> typed(TerminalKeys& t, const std::string& bytes, uint64_t at_ms = 0) {
    std::vector<int> out;
    for (unsigned char c : bytes) t.feed(c, at_ms, out);
    return out;
}
std::vector<int> typed_then_quiet(const std::string& bytes) {
    TerminalKeys t;
    std::vector<int> out = typed(t, bytes);
    t.quiet(TerminalKeys::kEscWaitMs, out);
    return out;
}

TEST(PlayTerminalKeys, SequencesBecomeThePcsExtendedKeys) {
    constexpr int X = kExtendedKey;
    const struct {
        const char* bytes;
        std::vector<int> keys;
    } cases[] = {
        // arrows, Home and End: CSI and SS3; Shift leaves them as they are
        {"\x1b[A", {X | 0x48}},
        {"\x1bOB", {X | 0x50}},
        {"\x1b[C", {X | 0x4D}},
        {"\x1bOD", {X | 0x4B}},
        {"\x1b[H", {X | 0x47}},
        {"\x1bOF", {X | 0x4F}},
        {"\x1b[1;2A", {X | 0x48}},
        // with Ctrl and Alt (Alt wins over Ctrl, as in the BIOS)
        {"\x1b[1;5C", {X | 0x74}},
        {"\x1b[1;3D", {X | 0x9B}},
        {"\x1b[1;7B", {X | 0xA0}},
        {"\x1bO5A", {X | 0x8D}},
        // the editing keys, VT220 numbering and rxvt's
        {"\x1b[1~", {X | 0x47}},
        {"\x1b[2~", {X | 0x52}},
        {"\x1b[3~", {X | 0x53}},
        {"\x1b[4~", {X | 0x4F}},
        {"\x1b[5~", {X | 0x49}},
        {"\x1b[6;5~", {X | 0x76}},
        {"\x1b[7~", {X | 0x47}},
        {"\x1b[8~", {X | 0x4F}},
        {"\x1b[3^", {X | 0x93}},
        {"\x1b[5$", {X | 0x49}},
        // function keys; F2 (3Ch) and F4 (3Eh) have the scan codes of '<' and '>'
        {"\x1bOP", {X | 0x3B}},
        {"\x1bOQ", {X | 0x3C}},
        {"\x1b[1;2S", {X | 0x57}},
        {"\x1b[15~", {X | 0x3F}},
        {"\x1b[17~", {X | 0x40}},
        {"\x1b[21~", {X | 0x44}},
        {"\x1b[23~", {X | 0x85}},
        {"\x1b[24;5~", {X | 0x8A}},
        {"\x1b[11^", {X | 0x5E}},
        {"\x1b[12;3~", {X | 0x69}},
        {"\x1b[[A", {X | 0x3B}},
        {"\x1b[[E", {X | 0x3F}},
        // Shift-Tab; Alt with a letter or a digit
        {"\x1b[Z", {X | 0x0F}},
        {"\x1bz", {X | 0x2C}},
        {"\x1bP", {X | 0x19}},
        {"\x1b"
         "1",
         {X | 0x78}},
        {"\x1b"
         "0",
         {X | 0x81}},
        // anything else is dropped whole, never Esc and letters
        {"\x1b[99~", {}},
        {"\x1b[<0;12;7M", {}},
        {"\x1b[?1;2c", {}},
        {"\x1b[E", {}},
        {"\x1bOj", {}},
        {"\x1b[1;5", {}},
        {"\x1b[", {}},
        {"\x1bO", {}},
        {"\x1b#", {}},
        {"\x1b[[Z", {}},
        {"\x1b[2$x", {X | 0x52, 'x'}},
        // keys around and between them
        {"p\x1b[Bp", {'p', X | 0x50, 'p'}},
        {"\x1b[A\x1b[B", {X | 0x48, X | 0x50}},
        // an Esc alone, twice, or before a control byte is the Esc key; a
        // control byte (Ctrl-C, Esc) breaks a sequence off and counts
        {"\x1b", {27}},
        {"\x1b\x1b", {27, 27}},
        {"\x1b\x1b[A", {27, X | 0x48}},
        {"\x1b\x03", {27, 3}},
        {"\x1b\r", {27, 13}},
        {"\x1b[1;\x03", {3}},
        {"\x1bO\x1b", {27}},
        {"\x1b[12\x1b[A", {X | 0x48}},
    };
    for (const auto& c : cases) EXPECT_EQ(typed_then_quiet(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

TEST(PlayTerminalKeys, EscWaitsBrieflyForTheRestOfASequence) {
    TerminalKeys t;
    std::vector<int> out = typed(t, "\x1b", 100);
    t.quiet(100 + TerminalKeys::kEscWaitMs - 1, out);
    EXPECT_TRUE(out.empty());
    // The rest comes in a later read: still the arrow.
    out = typed(t, "[", 120);
    t.quiet(150, out);
    out = typed(t, "D", 155);
    EXPECT_EQ(out, std::vector<int>{kExtendedKey | 0x4B});
    // Nothing follows in time: the Esc key, once, and what comes later is
    // a key of its own.
    out = typed(t, "\x1b", 200);
    t.quiet(200 + TerminalKeys::kEscWaitMs, out);
    t.quiet(300, out);
    EXPECT_EQ(out, std::vector<int>{27});
    out = typed(t, "[", 400);
    EXPECT_EQ(out, std::vector<int>{'['});
    // An unfinished sequence is dropped after the wait.
    out = typed(t, "\x1b[1;", 500);
    t.quiet(500 + TerminalKeys::kEscWaitMs, out);
    EXPECT_EQ(typed(t, "A", 600), std::vector<int>{'A'});
    EXPECT_TRUE(out.empty());
}

}  // namespace
