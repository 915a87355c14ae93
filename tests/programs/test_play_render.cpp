// pvplay --render: the real players in pcsim, their sound written to a WAV
// file. The WAV player's samples must come out as they went in (full volume,
// centre pan), the MIDI player's notes where the file puts them, and the
// keys must change what is heard.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "smf_track.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

fs::path scratch() {
    fs::path d = fs::temp_directory_path() / ("pvplay-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
}

// The scratch folder goes when the test program ends.
struct RemoveScratch : testing::Environment {
    void TearDown() override { fs::remove_all(scratch()); }
};
const auto* const kRemoveScratch = testing::AddGlobalTestEnvironment(new RemoveScratch);

Outcome pvplay(const std::vector<std::string>& args) {
    fs::path d = scratch();
    std::string cmd = quote(std::string(PV_BUILD_DIR) + "/play/pvplay");
    for (auto& a : args) cmd += " " + quote(a);
    cmd += " </dev/null >" + quote((d / "out.txt").string()) + " 2>" + quote((d / "err.txt").string());
    Outcome r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(d / "out.txt");
    r.err = slurp(d / "err.txt");
    return r;
}

struct Stereo {
    std::vector<float> l, r;
};

Stereo read_render(const fs::path& p) {
    std::string b = slurp(p);
    Stereo s;
    EXPECT_GE(b.size(), 44u);
    if (b.size() < 44) return s;
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    auto u16 = [&](size_t o) {
        return static_cast<unsigned>(static_cast<uint8_t>(b[o]) | static_cast<uint8_t>(b[o + 1]) << 8);
    };
    EXPECT_EQ(u16(22), 2u);                      // stereo
    EXPECT_EQ(u16(24) | u16(26) << 16, 44100u);  // 44.1 kHz
    EXPECT_EQ(u16(34), 16u);                     // 16-bit
    for (size_t o = 44; o + 4 <= b.size(); o += 4) {
        s.l.push_back(static_cast<int16_t>(u16(o)) / 32768.0f);
        s.r.push_back(static_cast<int16_t>(u16(o + 2)) / 32768.0f);
    }
    return s;
}

void put16(std::string& s, unsigned v) {
    s += char(v & 0xFF);
    s += char(v >> 8 & 0xFF);
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A WAV file of a sine per channel (left f, right 1.5 f), starting at a
// phase that makes its first sample clearly nonzero.
constexpr double kPhase = 0.6, kAmp = 0.5;
double wave_at(double t, double f, int ch) { return kAmp * std::sin(2 * M_PI * f * (ch ? 1.5 : 1) * t + kPhase); }

void write_wav(const fs::path& p, unsigned rate, unsigned bits, unsigned channels, double seconds, double f) {
    std::string d;
    size_t n = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < channels; ++c) {
            double v = wave_at(static_cast<double>(i) / rate, f, c);
            if (bits == 8) d += char(std::lround(128 + 127 * v));
            else put16(d, static_cast<uint16_t>(static_cast<int16_t>(std::lround(32767 * v))));
        }
    std::string h = "RIFF";
    put32(h, 36 + d.size());
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, channels);
    put32(h, rate);
    put32(h, rate * channels * bits / 8);
    put16(h, channels * bits / 8);
    put16(h, bits);
    h += "data";
    put32(h, d.size());
    std::ofstream(p, std::ios::binary) << h << d;
}

size_t first_sound(const std::vector<float>& x, float above = 1e-3f) {
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > above) return i;
    return x.size();
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) s += x[i] * x[i];
    return std::sqrt(s / std::max<size_t>(1, to - from));
}

TEST(PlayRender, WavSamplesMatchTheSourceAtFullVolumeAndCentrePan) {
    struct {
        unsigned rate, bits, channels;
        double tolerance;
        const char* name;
    } cases[] = {
        {22050, 16, 1, 0.004, "a long file name.wav"},  // shown to DOS under an alias
        {11025, 8, 2, 0.02, "S8.WAV"},                  // 8-bit: its own quantisation
        {48000, 16, 2, 0.004, "s16.wav"},               // above the output rate
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = scratch() / "wav";
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::path src = dir / c.name, out = scratch() / "out.wav";
        write_wav(src, c.rate, c.bits, c.channels, 1.5, 330);
        Outcome r = pvplay({src.string(), "--render", out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // Nothing was copied next to the file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << "progress line without a terminal";

        Stereo s = read_render(out);
        size_t start = first_sound(s.l);
        ASSERT_LT(start, s.l.size());
        size_t n = 0;
        double worst = 0;
        for (size_t j = 0; start + j < s.l.size(); ++j) {
            double t = static_cast<double>(j) / 44100;
            if (t > 1.5 - 2.0 / c.rate) break;  // the last source frame is held, not interpolated
            for (int ch = 0; ch < 2; ++ch) {
                double want = wave_at(t, 330, c.channels == 1 ? 0 : ch);
                double got = (ch ? s.r : s.l)[start + j];
                worst = std::max(worst, std::fabs(got - want));
            }
            ++n;
        }
        EXPECT_LT(worst, c.tolerance);
        EXPECT_GT(n, 1.49 * 44100);
        // Every frame played once: the sound lasts as long as the file (the
        // last source frame is held for its own length).
        size_t last = s.l.size();
        while (last > start && std::fabs(s.l[last - 1]) <= 1e-3f) --last;
        EXPECT_NEAR(last - start, 1.5 * 44100, 44100.0 / c.rate + 2);
        // Then silence: every byte was played once.
        EXPECT_LT(rms(s.l, start + 66300, s.l.size()), 1e-4);
    }
}

TEST(PlayRender, KeysChangeVolumeAndPan) {
    fs::path src = scratch() / "keys.wav";
    write_wav(src, 22050, 16, 1, 3.0, 440);
    // 20 presses of "," take 4095 to 3095; "<" to 15 is full left, ">" to 0 full right.
    struct {
        std::string key;
        int presses;
        double left, right;
    } cases[] = {
        {",", 20, 3095.0 / 4095, 3095.0 / 4095},
        {"<", 8, 1, 0},
        {">", 7, 0, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::string keys;
        for (int i = 0; i < c.presses; ++i) keys += (i ? " " : "") + std::to_string(1000 + i) + ":" + c.key;
        fs::path out = scratch() / "keys_out.wav";
        Outcome r = pvplay({src.string(), "--render", out.string(), "--keys", keys});
        ASSERT_EQ(r.status, 0) << r.err;
        Stereo s = read_render(out);
        size_t start = first_sound(s.l);
        ASSERT_LT(start, s.l.size());
        double before = rms(s.l, start + 8820, start + 35280);  // 0.2 .. 0.8 s
        ASSERT_GT(before, 0.3);
        // 1.8 .. 2.6 s: well after the keys, before the end.
        EXPECT_NEAR(rms(s.l, start + 79380, start + 114660) / before, c.left, 0.02);
        EXPECT_NEAR(rms(s.r, start + 79380, start + 114660) / before, c.right, 0.02);
    }
}

TEST(PlayRender, PauseLeavesSilenceAndLosesNothing) {
    fs::path src = scratch() / "pause.wav", out = scratch() / "pause_out.wav";
    write_wav(src, 22050, 16, 1, 2.0, 440);
    Outcome r = pvplay({src.string(), "--render", out.string(), "--keys", "800:p 1300:p"});
    ASSERT_EQ(r.status, 0) << r.err;
    Stereo s = read_render(out);
    size_t start = first_sound(s.l);
    ASSERT_LT(start, s.l.size());
    // Silent while paused (0.85 .. 1.25 s after the start), then the rest of the file.
    EXPECT_LT(rms(s.l, start + 37485, start + 55125), 1e-4);
    EXPECT_GT(rms(s.l, start + 57330, start + 70560), 0.3);
    size_t last = s.l.size();
    while (last > start && std::fabs(s.l[last - 1]) <= 1e-3f) --last;
    EXPECT_NEAR((last - start) / 44100.0, 2.5, 0.02);
}

// A format 0 file of 480 ticks a beat holding one track (under 64 KB).
std::vector<uint8_t> one_track_file(const std::vector<uint8_t>& t) {
    std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0};
    f.push_back(static_cast<uint8_t>(t.size() >> 8));
    f.push_back(static_cast<uint8_t>(t.size()));
    f.insert(f.end(), t.begin(), t.end());
    return f;
}

// One track, notes with sharp onsets at uneven times, a tempo change inside.
std::vector<uint8_t> onset_midi() {
    // Tempo 120 beats a minute from the start (the player's own default differs).
    std::vector<uint8_t> t = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, 13};  // xylophone
    auto delta = [&](uint32_t v) {
        uint8_t tmp[4];
        int n = 0;
        do {
            tmp[n++] = v & 0x7F;
            v >>= 7;
        } while (v);
        while (n > 1) t.push_back(tmp[--n] | 0x80);
        t.push_back(tmp[0]);
    };
    const uint32_t gaps[] = {0, 480, 240, 480, 240, 720, 360, 480};  // ticks between note-ons
    for (size_t i = 0; i < std::size(gaps); ++i) {
        delta(i ? gaps[i] - 60 : 0);
        if (i == 4) {  // tempo 120 -> 150 beats a minute
            t.insert(t.end(), {0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80});
            delta(0);
        }
        t.insert(t.end(), {0x90, static_cast<uint8_t>(72 + i), 110});
        delta(60);
        t.insert(t.end(), {0x80, static_cast<uint8_t>(72 + i), 0});
    }
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    return one_track_file(t);
}

TEST(PlayRender, MidiOnsetsLineUpWithTheNoteOns) {
    auto midi = onset_midi();
    fs::path src = scratch() / "onsets.mid", out = scratch() / "onsets.wav";
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(midi.data()), midi.size());
    Outcome r = pvplay({src.string(), "--render", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Now playing"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("track 1 needs 14"), std::string::npos) << r.err;  // program 13, counted from 1

    Stereo s = read_render(out);
    // Peak of each millisecond; an onset is a millisecond far louder than the 30 before it.
    std::vector<float> peak;
    for (size_t i = 0; i + 44 <= s.l.size(); i += 44) {
        float p = 0;
        for (size_t k = i; k < i + 44; ++k) p = std::max({p, std::fabs(s.l[k]), std::fabs(s.r[k])});
        peak.push_back(p);
    }
    float top = *std::max_element(peak.begin(), peak.end());
    ASSERT_GT(top, 0.01f);
    std::vector<double> onsets;
    for (size_t i = 0; i < peak.size(); ++i) {
        float before = i ? *std::max_element(peak.begin() + (i > 30 ? i - 30 : 0), peak.begin() + i) : 0.0f;
        if (peak[i] > 0.1f * top && peak[i] > 3 * before) {
            onsets.push_back(i * 44 / 44100.0);
            i += 30;
        }
    }
    auto want = play::smf_times(midi)->note_ons;
    ASSERT_EQ(onsets.size(), want.size());
    for (size_t i = 1; i < want.size(); ++i)
        EXPECT_NEAR((onsets[i] - onsets[0]) * 1000, (want[i] - want[0]) * 1000, 10) << "note " << i;
}

// Full chords on eight channels at top velocity: far above full scale at
// the synthesizer's own gain.
std::vector<uint8_t> dense_midi() {
    std::vector<uint8_t> t = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    const uint8_t programs[] = {48, 49, 60, 61, 56, 57, 30, 19};
    for (uint8_t ch = 0; ch < 8; ++ch)
        t.insert(t.end(), {0x00, uint8_t(0xC0 | ch), programs[ch], 0x00, uint8_t(0xB0 | ch), 7, 127});
    for (int bar = 0; bar < 4; ++bar) {
        for (uint8_t ch = 0; ch < 8; ++ch)
            for (uint8_t k : {36, 43, 48, 52, 55, 60})
                t.insert(t.end(), {0x00, uint8_t(0x90 | ch), uint8_t(k + bar * 5), 127});
        t.insert(t.end(), {0x83, 0x60, 0x80, 36, 0});  // 480 ticks later
        for (uint8_t ch = 0; ch < 8; ++ch)
            for (uint8_t k : {36, 43, 48, 52, 55, 60})
                t.insert(t.end(), {0x00, uint8_t(0x80 | ch), uint8_t(k + bar * 5), 0});
    }
    t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    return one_track_file(t);
}

struct Level {
    double peak = 0;
    size_t full_scale = 0;  // samples at -32768 or 32767: clipped
};

Level level_of(const Stereo& s) {
    Level v;
    for (const auto* ch : {&s.l, &s.r})
        for (float x : *ch) {
            v.peak = std::max(v.peak, double(std::fabs(x)));
            if (x <= -1.0f || x >= 32767 / 32768.0f) ++v.full_scale;
        }
    return v;
}

TEST(PlayRender, GainScalesBothVoicesAndNothingClips) {
    auto midi = dense_midi();
    fs::path mid = scratch() / "dense.mid", wav = scratch() / "tone.wav", out = scratch() / "gain.wav";
    std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(midi.data()), midi.size());
    write_wav(wav, 22050, 16, 1, 1.0, 440);  // peak kAmp
    struct {
        fs::path file;
        const char* gain;
        double peak_min, peak_max;
    } cases[] = {
        // The digital voice: unchanged at the default, scaled as the synthesizer is.
        {wav, nullptr, kAmp * 0.99, kAmp * 1.01},
        {wav, "0.1", kAmp / 2 * 0.99, kAmp / 2 * 1.01},
        {wav, "1", 0.95, 0.99},  // five times louder: held below full scale
        // Dense MIDI: loud, and held below full scale at any gain.
        {mid, nullptr, 0.9, 1.0},
        {mid, "2", 0.9, 1.0},
        {mid, "0.01", 0.01, 0.5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " --gain " + (c.gain ? c.gain : "default"));
        std::vector<std::string> args = {c.file.string(), "--render", out.string()};
        if (c.gain) args.insert(args.end(), {"--gain", c.gain});
        Outcome r = pvplay(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Level v = level_of(read_render(out));
        EXPECT_EQ(v.full_scale, 0u);
        EXPECT_GE(v.peak, c.peak_min);
        EXPECT_LE(v.peak, c.peak_max);
    }
}

// A piano chord held for 1 s, then 1 s without a note before the end of
// the track.
std::vector<uint8_t> held_chord_midi() {
    std::vector<uint8_t> t = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, 0};
    for (uint8_t k : {48, 55, 60, 64}) t.insert(t.end(), {0x00, 0x90, k, 110});
    t.insert(t.end(), {0x87, 0x40, 0x80, 48, 0});  // 960 ticks: 1 s at 480 a beat, 120 beats a minute
    for (uint8_t k : {55, 60, 64}) t.insert(t.end(), {0x00, 0x80, k, 0});
    t.insert(t.end(), {0x87, 0x40, 0xFF, 0x2F, 0x00});
    return one_track_file(t);
}

TEST(PlayRender, RingOutIsShortAfterAStopAndWholeAfterTheEnd) {
    auto midi = held_chord_midi();
    fs::path src = scratch() / "held.mid", out = scratch() / "held.wav";
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(midi.data()), midi.size());
    auto last_heard = [](const Stereo& s) {
        size_t last = s.l.size();
        while (last > 0 && std::fabs(s.l[last - 1]) <= 1e-3f && std::fabs(s.r[last - 1]) <= 1e-3f) --last;
        return last / 44100.0;
    };
    // A key at 0.5 s, the chord sounding: the sound is gone a few tens of
    // milliseconds later, and the render ends with it.
    Outcome r = pvplay({src.string(), "--render", out.string(), "--keys", "500:x"});
    ASSERT_EQ(r.status, 0) << r.err;
    Stereo s = read_render(out);
    EXPECT_GT(last_heard(s), 0.45);
    EXPECT_LT(last_heard(s), 0.56);
    EXPECT_LT(s.l.size() / 44100.0, 0.57);
    // Played to its end: the chord's release is heard after the note-offs
    // at 1 s, and the render ends soon after the track does (which begins
    // once the card has loaded its patches, for 200 ms).
    r = pvplay({src.string(), "--render", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    s = read_render(out);
    double heard = last_heard(s);
    EXPECT_GT(heard, 1.1);
    EXPECT_NEAR(s.l.size() / 44100.0, 2.2, 0.1);
}

}  // namespace
