// PVSB.COM on DOSBox's Sound Blaster 16 and MPU-401, proven by what comes
// out: the unchanged players run with PVSB loaded, DOSBox's own wave
// capture must equal, frame for frame, a model of DOSBox's mixer applied
// to the file's samples, and the MIDI bytes its MPU-401 passes on must be
// those pcsim's driver double receives for the same file. PVSB's own
// messages, exit codes and what it leaves behind are checked there too.
//
// Each session is one DOSBox in an X server of its own (run-dosbox-x hands
// it the capture keys and fast-forward), all at once, before the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../programs/test_pvmidi_smf.h"
#include "../programs/test_pvwav_util.h"
#include "dosbox_midi.h"
#include "driver/voice_law.h"
#include "midi_parser.h"
#include "pcsim.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string slurp_text(const fs::path& p) {
    Bytes b = slurp(p);
    return {b.begin(), b.end()};
}
void spill(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Where PVSB's resident part ends (the link map's pvsb_res_end), rounded
// to a paragraph: the DMA buffer goes there unless a 64 KB line is near.
unsigned long resident_part() {
    std::istringstream map(slurp_text(fs::path(PV_BUILD_DIR) / "PVSB.map"));
    for (std::string l; std::getline(map, l);)
        if (l.find("pvsb_res_end = .") != std::string::npos)
            return (std::stoul(l.substr(l.find("0x")), nullptr, 16) + 15) & ~15ul;
    return 0;
}
// What PVSB keeps resident where no 64 KB line is near.
std::string resident_bytes() { return std::to_string(resident_part() + 2048); }

// ---- sound as frames ----

struct Frame {
    int32_t l = 0, r = 0;
    bool operator==(const Frame&) const = default;
    bool silent() const { return !l && !r; }
};
using Frames = std::vector<Frame>;

struct WavShape {
    uint16_t channels, bits;
    uint32_t rate;
    uint32_t frames;
    uint32_t seed;
};

Bytes make_wav(const WavShape& s) {
    pvwav_test::Wav w;
    w.channels = s.channels;
    w.bits = s.bits;
    w.rate = s.rate;
    w.data = pvwav_test::pattern(size_t(s.frames) * s.channels * (s.bits / 8), s.seed);
    return w.bytes();
}

// The samples as the card's mixer channel takes them: 8-bit as
// (u - 128) * 256, mono on both sides.
Frames card_frames(const Bytes& data, uint16_t channels, uint16_t bits) {
    Frames f;
    size_t width = size_t(channels) * (bits / 8);
    auto sample = [&](size_t at) {
        return bits == 8 ? (int32_t(data[at]) - 128) * 256 : int32_t(int16_t(data[at] | data[at + 1] << 8));
    };
    for (size_t i = 0; i + width <= data.size(); i += width) {
        int32_t l = sample(i);
        f.push_back({l, channels == 1 ? l : sample(i + bits / 8)});
    }
    return f;
}

// DOSBox's mixer channel: linear interpolation from the card's rate to the
// mixer's with a 14-bit phase that starts at 16383 and steps by
// floor(r_card * 2^14 / r_mix); each output is L + ((x - L) * frac >> 14),
// L the previous input (0 at the start). The channel's volume is full
// (* 8192 >> 13), which changes nothing.
Frames dosbox_mix(const Frames& in, uint32_t r_card, uint32_t r_mix) {
    Frames out;
    if (in.empty()) return out;
    const uint32_t step = uint32_t((uint64_t(r_card) << 14) / r_mix);
    uint64_t index = 16383;
    size_t pos = 0;
    Frame last, diff{in[0].l, in[0].r};
    for (;;) {
        size_t at = size_t(index >> 14);
        if (pos < at) {
            last.l += diff.l;
            last.r += diff.r;
            pos = at;
            if (pos >= in.size()) break;
            diff = {in[pos].l - last.l, in[pos].r - last.r};
        }
        int64_t frac = int64_t(index & 0x3FFF);
        index += step;
        out.push_back({last.l + int32_t((diff.l * frac) >> 14), last.r + int32_t((diff.r * frac) >> 14)});
    }
    return out;
}

// One file as DOSBox should sound it: its samples, then the way into the
// silence the driver plays after them (the silence itself is not part of
// it: the next file may follow soon after, and the gap is checked apart).
Frames expected_sound(const Bytes& wav_file, uint32_t r_mix) {
    uint16_t channels = uint16_t(wav_file[22] | wav_file[23] << 8);
    uint32_t rate = uint32_t(wav_file[24] | wav_file[25] << 8 | wav_file[26] << 16);
    uint16_t bits = uint16_t(wav_file[34] | wav_file[35] << 8);
    Frames in = card_frames(Bytes(wav_file.begin() + 44, wav_file.end()), channels, bits);
    in.resize(in.size() + rate / r_mix + 2);
    Frames out = dosbox_mix(in, rate, r_mix);
    while (!out.empty() && out.back().silent()) out.pop_back();
    return out;
}

struct Capture {
    uint32_t rate = 0;
    Frames frames;
    std::string error;
};

// DOSBox's wave capture: 16-bit stereo PCM.
Capture read_capture(const fs::path& dir) {
    Capture c;
    std::vector<fs::path> found;
    if (fs::exists(dir))
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".wav") found.push_back(e.path());
    if (found.size() != 1) {
        c.error = std::to_string(found.size()) + " wave captures in " + dir.string();
        return c;
    }
    Bytes b = slurp(found[0]);
    if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF") {
        c.error = "not a wave file: " + found[0].string();
        return c;
    }
    c.rate = uint32_t(b[24] | b[25] << 8 | b[26] << 16);
    c.frames = card_frames(Bytes(b.begin() + 44, b.end()), 2, 16);
    return c;
}

// The sounds in order: each starts at the capture's next sound, aligned on
// the first sound of its model, and must equal the model frame for frame;
// between them and after the last, silence.
struct Match {
    size_t equal = 0, compared = 0;
    std::string error;
    size_t end = 0;  // the capture's frame after the last sound
};

// more_after: the capture goes on with other sounds after these.
Match match_sounds(const Capture& cap, const std::vector<Frames>& sounds, bool more_after = false) {
    Match m;
    const Frames& c = cap.frames;
    size_t at = 0;
    for (size_t k = 0; k < sounds.size(); ++k) {
        const Frames& s = sounds[k];
        while (at < c.size() && c[at].silent()) ++at;
        size_t lead = 0;
        while (lead < s.size() && s[lead].silent()) ++lead;
        if (at == c.size() || at < lead) {
            m.error = "sound " + std::to_string(k) + " is missing from the capture";
            return m;
        }
        size_t from = at - lead;
        size_t n = std::min(s.size(), c.size() - from);
        size_t first_bad = n;
        for (size_t i = 0; i < n; ++i) {
            ++m.compared;
            if (c[from + i] == s[i]) ++m.equal;
            else if (first_bad == n) first_bad = i;
        }
        if (n < s.size() || first_bad < n) {
            char t[200];
            size_t i = std::min(first_bad, n ? n - 1 : 0);
            std::snprintf(t, sizeof t,
                          "sound %zu: frame %zu of %zu differs (capture %d,%d, model %d,%d; %zu of the model's "
                          "frames in the capture)",
                          k, i, s.size(), n ? c[from + i].l : 0, n ? c[from + i].r : 0, s[i].l, s[i].r, n);
            if (m.error.empty()) m.error = t;
        }
        at = from + n;
    }
    m.end = at;
    while (at < c.size() && c[at].silent()) ++at;
    if (at < c.size() && m.error.empty() && !more_after)
        m.error = "sound after the last one, at frame " + std::to_string(at);
    return m;
}

// ---- DOSBox sessions ----

struct Session {
    std::string name;
    std::string sblaster = "sbtype=sb16\nsbbase=220\nirq=7\ndma=1\nhdma=5\n";
    std::string midi = "mpu401=none\nmididevice=none\n";
    uint32_t mix_rate = 44100;
    std::vector<std::string> captures;  // "wave", "midi"
    std::vector<std::string> lines;     // RUN.BAT
    std::vector<std::pair<std::string, Bytes>> files;
    std::function<void(const fs::path&)> prepare;  // more files, given the drive

    // "CMD > NAME.TXT", its exit code into NAME.ERR (DOSBox's shell
    // truncates a redirection even when its IF is false: reached by GOTO).
    Session& run(const std::string& cmd, const std::string& name) {
        lines.push_back(cmd + " > " + name + ".TXT");
        for (int k = 9; k >= 0; --k)
            lines.push_back("if errorlevel " + std::to_string(k) + " goto " + name + "_" + std::to_string(k));
        for (int k = 0; k <= 9; ++k) {
            lines.push_back(":" + name + "_" + std::to_string(k));
            lines.push_back("echo " + std::to_string(k) + " > " + name + ".ERR");
            lines.push_back("goto " + name + "_e");
        }
        lines.push_back(":" + name + "_e");
        return *this;
    }
    Session& line(const std::string& l) {
        lines.push_back(l);
        return *this;
    }
};

struct Ran {
    std::string why_not;  // empty when DOSBox ran the batch to its end
    fs::path dir;
    std::string text(const std::string& name) const { return slurp_text(dir / "c" / (name + ".TXT")); }
    int code(const std::string& name) const {
        std::string t = slurp_text(dir / "c" / (name + ".ERR"));
        return t.empty() ? -1 : std::atoi(t.c_str());
    }
};

std::string conf(const Session& s, const fs::path& dir) {
    return "[sdl]\nfullscreen=false\noutput=surface\nmapperfile=" + (dir / "mapper.txt").string() +
           "\n"
           "[dosbox]\nmemsize=16\ncaptures=" +
           (dir / "cap").string() +
           "\n"
           "[cpu]\ncore=normal\ncputype=386\ncycles=fixed 20000\n"
           "[mixer]\nnosound=true\nrate=" +
           std::to_string(s.mix_rate) + "\n[sblaster]\n" + s.sblaster + "oplmode=none\n[gus]\ngus=false\n" +
           "[speaker]\npcspeaker=false\ntandy=off\n[midi]\n" + s.midi + "[autoexec]\nmount c \"" +
           (dir / "c").string() + "\"\nc:\ncall RUN.BAT\nexit\n";
}

Ran run_session(const Session& s, const fs::path& dir) {
    Ran r;
    r.dir = dir;
    fs::path c = dir / "c";
    fs::create_directories(c);
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "cap");
    for (const char* p : {"PVSB.COM", "PVWAV.COM", "PVMIDI.COM"}) fs::copy_file(fs::path(PV_BUILD_DIR) / p, c / p);
    for (const char* p : {"GO.COM", "SBSTATE.COM", "TAKEVEC.COM", "KEYS.COM", "SLOW.COM", "FILL.COM"})
        fs::copy_file(fs::path(PVSB_FIXTURES) / p, c / p);
    for (auto& [name, bytes] : s.files) spill(c / name, bytes);
    if (s.prepare) s.prepare(c);
    std::string bat = "@echo off\r\nGO\r\n";
    for (auto& l : s.lines) bat += l + "\r\n";
    bat += "echo done > DONE.TXT\r\n";
    std::ofstream(c / "RUN.BAT", std::ios::binary) << bat;
    std::ofstream(dir / "dosbox.conf") << conf(s, dir);
    // The keys run-dosbox-x presses, and no other: Ctrl-Alt-F8, the raw
    // MIDI capture's own, does not reach DOSBox through X's key map, so
    // plain F8; of the keys to DOS only the space GO.COM waits for.
    std::ofstream(dir / "mapper.txt") << "mod_1 \"key 306\" \"key 305\"\nmod_2 \"key 308\" \"key 307\"\n"
                                         "hand_recwave \"key 287 mod1\"\nhand_speedlock \"key 293 mod2\"\n"
                                         "hand_caprawmidi \"key 289\"\nkey_space \"key 32\"\n";
    std::string cmd = "'" + std::string(PV_SOURCE_DIR) + "/tests/dosbox/run-dosbox-x' '" + dir.string() + "'";
    for (auto& k : s.captures) cmd += " " + k;
    cmd += " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    if (rc != 0 || slurp_text(c / "DONE.TXT").empty())
        r.why_not = "DOSBox did not finish (" + std::to_string(rc) + "): " + slurp_text(dir / "dosbox.log");
    return r;
}

// ---- the sessions ----

const std::string kBlaster = "set BLASTER=A220 I7 D1 H5 P330 T6";

// Every format at each rate the session's mixer resamples as the model
// says: up to the mixer's rate, and twice it. Above it, at other ratios,
// DOSBox drops the whole part of its phase at each of its 1 ms chunks, so
// where a sample is skipped depends on where the chunks fall: those rates
// are played where the mixer runs at 48000 Hz.
std::vector<WavShape> every_format(uint32_t seed, uint32_t mix) {
    std::vector<WavShape> v;
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u}) {
        if (rate > mix && rate != 2 * mix) continue;
        for (uint16_t bits : {8, 16})
            for (uint16_t ch : {1, 2}) v.push_back({ch, bits, rate, rate / 5 + 37 * ch + bits, seed++});
    }
    return v;
}

struct WavSession {
    Session s;
    std::vector<Bytes> played;  // the files, in the order they play
};

// Every format at every rate, each followed by the state check.
WavSession formats_session(const std::string& name, uint32_t mix, const std::string& sblaster,
                           const std::string& blaster, uint32_t seed, bool long_file) {
    WavSession w;
    w.s.name = name;
    w.s.mix_rate = mix;
    w.s.sblaster = sblaster;
    w.s.captures = {"wave"};
    w.s.line(blaster).run("PVSB", "LOAD").run("SBSTATE", "S0");
    std::vector<WavShape> shapes = every_format(seed, mix);
    if (long_file) shapes.push_back({2, 16, 44100, 70000, seed + 99});  // 280 KB: longer than the ring
    int i = 0;
    for (const WavShape& shape : shapes) {
        std::string f = "F" + std::to_string(i) + ".WAV";
        w.s.files.push_back({f, make_wav(shape)});
        w.played.push_back(w.s.files.back().second);
        w.s.run("PVWAV " + f, "W" + std::to_string(i)).run("SBSTATE", "S" + std::to_string(i + 1));
        ++i;
    }
    w.s.run("PVSB /U", "UNLOAD");
    return w;
}

// ---- keys: pause, volume, pan, stop; a slow disk ----

// What the card was asked to play: the file's frames, through the volume
// and pan law, with the silence of a pause; a change takes effect at a
// half-buffer boundary of the card's stream (PVSB's half: 256 frames).
constexpr uint32_t kHalfFrames = 256;

struct Change {
    enum Kind { kGain, kPause, kResume } kind;
    uint32_t key_ms;  // when the key came, from the start of the sound
    uint16_t volume = voice_law::kMaxVolume, pan = voice_law::kCentrePan;
};

Frames card_stream(const Frames& file, const std::vector<Change>& changes, const std::vector<uint32_t>& at) {
    Frames out;
    uint32_t gl = voice_law::kUnity, gr = voice_law::kUnity;
    bool paused = false;
    size_t next = 0;
    for (size_t pos = 0; pos < file.size();) {
        while (next < changes.size() && at[next] == out.size()) {
            const Change& c = changes[next++];
            if (c.kind == Change::kGain) {
                gl = voice_law::gain(c.volume, c.pan, 0);
                gr = voice_law::gain(c.volume, c.pan, 1);
            }
            paused = c.kind == Change::kPause || (paused && c.kind == Change::kGain);
        }
        if (paused) {
            out.push_back({});
            continue;
        }
        const Frame& f = file[pos++];
        out.push_back({voice_law::apply(int16_t(f.l), gl), voice_law::apply(int16_t(f.r), gr)});
    }
    return out;
}

struct KeyMatch {
    std::vector<uint32_t> at;  // where each change took effect, card frames
    Match match;
};

// The boundaries at which the changes took effect: every half boundary
// from the key's frame (less 3 ms for the clocks' grain) to three halves
// after it is tried, and the one whose model equals the capture kept.
KeyMatch match_changes(const Capture& cap, const Frames& file, uint32_t rate, const std::vector<Change>& changes) {
    std::vector<std::vector<uint32_t>> cand;
    for (const Change& c : changes) {
        uint64_t key = uint64_t(c.key_ms) * rate / 1000, slack = rate * 3 / 1000;
        std::vector<uint32_t> v;
        for (uint64_t b = 0; b <= key + 3 * kHalfFrames; b += kHalfFrames)
            if (b + slack >= key) v.push_back(uint32_t(b));
        cand.push_back(v);
    }
    KeyMatch best;
    std::vector<size_t> pick(changes.size(), 0);
    for (;;) {
        std::vector<uint32_t> at;
        bool ordered = true;
        for (size_t i = 0; i < pick.size(); ++i) {
            at.push_back(cand[i][pick[i]]);
            if (i && at[i] <= at[i - 1]) ordered = false;
        }
        if (ordered) {
            Frames in = card_stream(file, changes, at);
            in.resize(in.size() + rate / cap.rate + 2);
            Frames m = dosbox_mix(in, rate, cap.rate);
            while (!m.empty() && m.back().silent()) m.pop_back();
            Match got = match_sounds(cap, {m}, true);
            if (best.at.empty() || got.equal > best.match.equal) best = {at, got};
            if (got.error.empty()) return best;
        }
        size_t i = 0;
        while (i < pick.size() && ++pick[i] == cand[i].size()) pick[i++] = 0;
        if (i == pick.size()) return best;
    }
}

// The capture as consecutive voices: each a run of the file, from where
// the last one ended, played from a fresh start; an underrun ends a voice
// on a whole slot of the player's ring (4096 bytes).
struct Voices {
    std::vector<size_t> ends;  // file frame where each voice ended
    Match match;
};

Voices match_voices(const Capture& cap, const Frames& file, uint32_t rate, size_t slot_frames) {
    Voices v;
    size_t from = 0;
    Capture rest = cap;
    while (from < file.size() && v.ends.size() < 8) {
        // each slot end in turn, the file's end last, until the capture's
        // next sound is one run of the file and nothing else
        bool found = false;
        for (size_t end = from + slot_frames;; end += slot_frames) {
            end = std::min(end, file.size());
            Frames in(file.begin() + long(from), file.begin() + long(end));
            in.resize(in.size() + rate / cap.rate + 2);
            Frames m = dosbox_mix(in, rate, cap.rate);
            while (!m.empty() && m.back().silent()) m.pop_back();
            // this voice alone: the capture up to its end, which silence
            // must follow (the player takes a while to start the next)
            Capture one = rest;
            size_t a = 0, lead = 0;
            while (a < one.frames.size() && one.frames[a].silent()) ++a;
            while (lead < m.size() && m[lead].silent()) ++lead;
            size_t b = std::min(one.frames.size(), a - std::min(a, lead) + m.size());
            bool gap = true;
            for (size_t i = b; i < std::min(one.frames.size(), b + 20); ++i) gap = gap && one.frames[i].silent();
            if (!gap) {
                if (end == file.size()) break;
                continue;
            }
            one.frames.resize(b);
            Match got = match_sounds(one, {m});
            if (got.error.empty()) {
                v.match.equal += got.equal;
                v.match.compared += got.compared;
                v.ends.push_back(end);
                rest.frames.erase(rest.frames.begin(), rest.frames.begin() + long(b));
                from = end;
                found = true;
                break;
            }
            if (end == file.size()) break;
        }
        if (!found) {
            v.match.error = "no run of the file from frame " + std::to_string(from) + " sounds next";
            return v;
        }
    }
    size_t z = 0;
    while (z < rest.frames.size() && rest.frames[z].silent()) ++z;
    if (z < rest.frames.size()) v.match.error = "sound after the file's end";
    return v;
}

// ---- MIDI ----

using Messages = std::vector<std::string>;

// A byte stream as a MIDI receiver parses it: whole messages, running
// status written out, stray data bytes dropped.
Messages parse_midi(const Bytes& bytes) {
    Messages out;
    play::MidiParser p([&](const play::MidiMessage& m) {
        char t[16];
        std::snprintf(t, sizeof t, "%02X %02X %02X", m.status, m.data1, m.data2);
        out.push_back(t);
    });
    for (uint8_t b : bytes) p.feed(b);
    return out;
}

// What DOSBox's OSS route wrote: 05 byte 00 00 for every byte.
Bytes oss_bytes(const Bytes& file) {
    Bytes b;
    for (size_t i = 0; i + 3 < file.size(); i += 4)
        if (file[i] == 5) b.push_back(file[i + 1]);
    return b;
}

// Functions 18 and 27 silence the 16 channels: all notes off on each.
Bytes silence_bytes() {
    Bytes b;
    for (int ch = 0; ch < 16; ++ch) b.insert(b.end(), {uint8_t(0xB0 | ch), 0x7B, 0});
    return b;
}

// The bytes an MPU-401 behind PVSB gets for a file: pcsim's double's
// function 16 bytes, and PVSB's silences at 18 and 27, in call order; with
// the virtual time of each, in ms, when ms is given.
Bytes expected_midi(const fs::path& drive, const std::string& file, std::vector<double>* ms = nullptr) {
    pcsim::Config cfg;
    cfg.program = (drive / "PVMIDI.COM").string();
    cfg.drive = drive.string();
    cfg.args = {file};
    cfg.limit_ms = 60000;
    cfg.driver_vector = 0x78;
    pcsim::Result r = pcsim::run(cfg);
    Bytes b;
    for (const auto& c : r.driver_calls) {
        if (c.fn == 16) b.push_back(uint8_t(c.cx));
        if (c.fn == 18 || c.fn == 27) {
            Bytes s = silence_bytes();
            b.insert(b.end(), s.begin(), s.end());
        }
        if (ms) ms->resize(b.size(), double(c.t_us) / 1000.0);
    }
    return b;
}

// The time each message of a stream was whole: its last byte's.
std::vector<double> message_times(const Bytes& bytes, const std::vector<double>& ms) {
    std::vector<double> out;
    size_t at = 0;
    play::MidiParser p([&](const play::MidiMessage&) { out.push_back(ms[at]); });
    for (at = 0; at < bytes.size(); ++at) p.feed(bytes[at]);
    return out;
}

// DOSBox's raw MIDI capture: a Standard MIDI File of one track; the time
// of each channel message, in ms.
std::vector<double> raw_capture_times(const fs::path& dir, std::string* error) {
    std::vector<fs::path> found;
    if (fs::exists(dir))
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".mid") found.push_back(e.path());
    std::vector<double> out;
    if (found.size() != 1) {
        *error = std::to_string(found.size()) + " raw MIDI captures";
        return out;
    }
    Bytes b = slurp(found[0]);
    if (b.size() < 22 || std::string(b.begin(), b.begin() + 4) != "MThd") {
        *error = "not a MIDI file";
        return out;
    }
    double division = (b[12] << 8) | b[13], tempo = 500000, ticks_ms = 0;
    size_t i = 14 + 8;  // past the track's header
    uint8_t running = 0;
    double t = 0;
    while (i < b.size()) {
        uint32_t delta = 0;
        while (i < b.size() && b[i] & 0x80) delta = delta << 7 | (b[i++] & 0x7F);
        if (i >= b.size()) break;
        delta = delta << 7 | b[i++];
        t += delta * tempo / division / 1000.0;
        (void)ticks_ms;
        uint8_t st = b[i] & 0x80 ? b[i++] : running;
        if (st == 0xFF) {
            uint8_t type = b[i++];
            uint32_t len = b[i++];
            if (type == 0x51 && len == 3) tempo = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
            i += len;
            continue;
        }
        if (st == 0xF0 || st == 0xF7) {
            uint32_t len = 0;
            while (b[i] & 0x80) len = len << 7 | (b[i++] & 0x7F);
            len = len << 7 | b[i++];
            i += len;
            continue;
        }
        running = st;
        i += (st & 0xF0) == 0xC0 || (st & 0xF0) == 0xD0 ? 1 : 2;
        out.push_back(t);
    }
    return out;
}

// Notes still sounding at the end of a stream of messages.
int notes_left(const Messages& msgs) {
    std::map<int, int> on;  // channel * 128 + key
    for (const std::string& m : msgs) {
        unsigned st, d1, d2;
        std::sscanf(m.c_str(), "%X %X %X", &st, &d1, &d2);
        int ch = int(st & 15);
        if ((st & 0xF0) == 0x90 && d2) on[ch * 128 + int(d1)] = 1;
        else if ((st & 0xF0) == 0x80 || (st & 0xF0) == 0x90) on.erase(ch * 128 + int(d1));
        else if ((st & 0xF0) == 0xB0 && (d1 == 0x7B || d1 == 0x78))
            for (int k = 0; k < 128; ++k) on.erase(ch * 128 + k);
    }
    return int(on.size());
}

// Notes every 40 ticks for about 5 s, held over each other: stopped by a
// key, some are sounding.
Bytes long_mid() {
    smf::track t;
    t.tempo(0, 480000);
    for (int i = 0; i < 60; ++i)
        t.note(i ? 20 : 0, 2, uint8_t(50 + i % 24), 90).msg(60, {0x82, uint8_t(50 + i % 24), 0});
    t.end(0);
    return smf::file(0, 96, {t});
}

const char* const kMidiFiles[] = {"TUNE.MID", "MULTI.MID"};

Session midi_session() {
    Session s;
    s.name = "midi";
    s.midi = "mpu401=uart\nmididevice=oss\n";  // midiconfig is added once the folder is known
    s.captures = {"midi"};
    s.files = {{"TUNE.MID", slurp(fs::path(PV_SOURCE_DIR) / "examples/tune.mid")},
               {"MULTI.MID", multitrack_mid()},
               {"LONG.MID", long_mid()}};
    s.line(kBlaster).run("PVSB", "LOAD").run("SBSTATE", "S0");
    for (const char* f : kMidiFiles)
        s.run(std::string("PVMIDI ") + f, std::string("M") + f[0]).run("SBSTATE", std::string("S") + f[0]);
    // a key 1.5 s in stops the long one
    s.line("KEYS 1500:3920");
    s.run("PVMIDI LONG.MID", "ML").run("PVSB /U", "UNLOAD");
    return s;
}

// The key cases: what is pressed in each file, from the start of its
// sound (KEYS D5: from when the card's DMA channel starts).
struct KeyCase {
    const char* file;
    WavShape shape;
    std::string keys;  // KEYS.COM's times and BIOS words
    std::vector<Change> changes;
};

const std::vector<KeyCase>& key_cases() {
    using C = Change;
    static const std::vector<KeyCase> all = {
        {"PAUSE.WAV", {2, 16, 22050, 33075, 7}, "400:1970 800:1970", {{C::kPause, 400}, {C::kResume, 800}}},
        // volume down a step, pan left a step, back to the centre, volume up
        {"LEVEL.WAV",
         {2, 16, 22050, 30000, 8},
         "300:332C 600:333C 900:343E 1100:342E",
         {{C::kGain, 300, 4045, 7}, {C::kGain, 600, 4045, 8}, {C::kGain, 900, 4045, 7}, {C::kGain, 1100, 4095, 7}}},
        {"MONO8.WAV",
         {1, 8, 22050, 22050, 9},
         "250:333C 500:332C",
         {{C::kGain, 250, 4095, 8}, {C::kGain, 500, 4045, 8}}},
        // the other two scaled copies: 16-bit mono and 8-bit stereo
        {"MONO16.WAV",
         {1, 16, 22050, 22050, 12},
         "250:333C 500:332C",
         {{C::kGain, 250, 4095, 8}, {C::kGain, 500, 4045, 8}}},
        {"STEREO8.WAV",
         {2, 8, 22050, 22050, 13},
         "250:333C 500:332C",
         {{C::kGain, 250, 4095, 8}, {C::kGain, 500, 4045, 8}}},
    };
    return all;
}

const WavShape kEsc{2, 16, 22050, 44100, 10};
constexpr uint32_t kEscMs = 500;
// 44.1 kHz 16-bit stereo: ten slots hold 232 ms, and a read 440 ms late
// runs them dry.
const WavShape kUnder{2, 16, 44100, 66150, 11};

Session keys_session() {
    Session s;
    s.name = "keys";
    s.captures = {"wave"};
    s.line(kBlaster).run("PVSB", "LOAD");
    int i = 0;
    for (const KeyCase& k : key_cases()) {
        s.files.push_back({k.file, make_wav(k.shape)});
        std::string n = std::to_string(i++);
        s.line("KEYS D5 " + k.keys)
            .run("SBSTATE", "A" + n)
            .run(std::string("PVWAV ") + k.file, "K" + n)
            .run("SBSTATE", "B" + n);
    }
    s.files.push_back({"ESC.WAV", make_wav(kEsc)});
    s.line("KEYS D5 " + std::to_string(kEscMs) + ":011B")
        .run("SBSTATE", "AE")
        .run("PVWAV ESC.WAV", "KE")
        .run("SBSTATE", "BE");
    s.files.push_back({"UNDER.WAV", make_wav(kUnder)});
    s.line("SLOW 14 8").run("SBSTATE", "AU").run("PVWAV UNDER.WAV", "KU").run("SBSTATE", "BU");
    return s;
}

// PVSB loaded so that its buffer would start 1 KB below a 64 KB line: it
// must start at the line instead (FILL.COM places it), and on the 8-bit
// channel a transfer across the line would wrap round.
WavSession line_session() {
    WavSession w;
    w.s.name = "line64";
    w.s.mix_rate = 44100;
    w.s.sblaster = "sbtype=sb16\nsbbase=220\nirq=5\ndma=1\nhdma=-1\n";
    w.s.captures = {"wave"};
    char fill[32];
    std::snprintf(fill, sizeof fill, "FILL %04lX", (0x10000ul - resident_part() - 1024) / 16);
    w.s.line("set BLASTER=A220 I5 D1").line(fill).run("PVSB", "LOAD");
    w.s.files.push_back({"LINE.WAV", make_wav({2, 16, 44100, 30000, 64})});
    w.played.push_back(w.s.files.back().second);
    w.s.run("PVWAV LINE.WAV", "W0").run("PVSB /U", "UNLOAD");
    return w;
}

struct Suite {
    WavSession line;
    Ran line_ran;
    std::vector<WavSession> wav;
    std::vector<Ran> wav_ran;
    Session midi, cmd, nocard, nompu, keys;
    Ran midi_ran, cmd_ran, nocard_ran, nompu_ran, keys_ran;
};

// PVSB's messages and exit codes, and DOS memory after load, unload, load.
Session cmd_session() {
    Session s;
    s.name = "cmd";
    s.midi = "mpu401=uart\nmididevice=none\n";
    s.line("set BLASTER=")
        .run("SBSTATE", "S0")
        .run("PVSB", "NOBL")
        .line("set BLASTER=A220 I13 D1")
        .run("PVSB", "BADBL")
        .line("set BLASTER=A220 D1 H5")
        .run("PVSB", "NOIRQ")
        .line("set BLASTER=A240 I7 D1 H5")
        .run("PVSB", "NOCARD")
        .line(kBlaster)
        .run("PVSB /Q", "BADSW")
        .run("PVSB /I:4", "BADI")
        .run("PVSB /V:7B", "LOAD1")
        .run("SBSTATE", "S1")
        .run("PVSB", "TWICE")
        .run("PVSB /U", "UNL1")
        .run("SBSTATE", "S2")
        .run("PVSB /U", "UNL2")
        .line("set BLASTER=")
        .run("PVSB /A:220 /I:7 /D:1", "LOAD2")
        .run("PVSB /U", "UNL3")
        .run("SBSTATE", "S3")
        .line(kBlaster)
        .line("TAKEVEC 78")
        .run("PVSB /V:78", "TAKEN")
        .run("PVSB", "LOAD3")
        .line("TAKEVEC 0F")
        .run("PVSB /U", "HELD");
    return s;
}

Session nocard_session() {
    Session s;
    s.name = "nocard";
    s.sblaster = "sbtype=none\n";
    s.line(kBlaster).run("PVSB", "NOCARD");
    return s;
}

Session nompu_session() {
    Session s;
    s.name = "nompu";
    s.files = {{"MULTI.MID", multitrack_mid()}};
    s.line(kBlaster).run("PVSB", "LOAD").run("PVMIDI MULTI.MID", "PLAY").run("PVSB /U", "UNLOAD");
    return s;
}

Suite& suite() {
    static Suite s;
    return s;
}

class DosboxPvsb : public ::testing::Test {
protected:
    static fs::path dir_;
    static std::string why_not_;

    static void SetUpTestSuite() {
        for (const char* tool : {"dosbox", "Xvfb", "xdotool"})
            if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
                why_not_ = std::string(tool) + " is not installed (./pv setup installs it)";
                return;
            }
        std::string tmpl = (fs::temp_directory_path() / "pv-dosbox-pvsb-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            why_not_ = "cannot make " + tmpl;
            return;
        }
        dir_ = tmpl;
        Suite& su = suite();
        su.wav.push_back(
            formats_session("mix44", 44100, "sbtype=sb16\nsbbase=220\nirq=7\ndma=1\nhdma=5\n", kBlaster, 1, true));
        // IRQ 10 is on the second controller: both must get the end of interrupt.
        su.wav.push_back(formats_session("mix48", 48000, "sbtype=sb16\nsbbase=220\nirq=10\ndma=3\nhdma=7\n",
                                         "set BLASTER=I10 A220 H7 D3", 100, false));
        // No high DMA channel (DOSBox: hdma=-1): the 16-bit sound goes
        // through the 8-bit one.
        // A minute at CD quality, whole.
        {
            WavSession w;
            w.s.name = "cd60";
            w.s.captures = {"wave"};
            w.s.line(kBlaster).run("PVSB", "LOAD").run("SBSTATE", "S0");
            w.s.files.push_back({"CD.WAV", make_wav({2, 16, 44100, 44100 * 60, 60})});
            w.played.push_back(w.s.files.back().second);
            w.s.run("PVWAV CD.WAV", "W0").run("SBSTATE", "S1").run("PVSB /U", "UNLOAD");
            su.wav.push_back(w);
        }
        su.wav.push_back(formats_session("mix22", 22050, "sbtype=sb16\nsbbase=220\nirq=5\ndma=1\nhdma=-1\n",
                                         "set BLASTER=A220 I5 D1", 200, false));

        su.midi = midi_session();
        su.midi.midi += "midiconfig=" + (dir_ / "midi" / "mpu.bin").string() + "\n";
        su.midi.prepare = [](const fs::path& c) { std::ofstream(c.parent_path() / "mpu.bin"); };
        su.cmd = cmd_session();
        su.nocard = nocard_session();
        su.nompu = nompu_session();
        su.keys = keys_session();
        su.line = line_session();

        std::vector<std::future<Ran>> wav_runs;
        for (auto& w : su.wav) wav_runs.push_back(std::async(std::launch::async, run_session, w.s, dir_ / w.s.name));
        auto midi = std::async(std::launch::async, run_session, su.midi, dir_ / "midi");
        auto cmd = std::async(std::launch::async, run_session, su.cmd, dir_ / "cmd");
        auto nocard = std::async(std::launch::async, run_session, su.nocard, dir_ / "nocard");
        auto nompu = std::async(std::launch::async, run_session, su.nompu, dir_ / "nompu");
        auto keys = std::async(std::launch::async, run_session, su.keys, dir_ / "keys");
        auto line = std::async(std::launch::async, run_session, su.line.s, dir_ / "line64");
        for (auto& f : wav_runs) su.wav_ran.push_back(f.get());
        su.midi_ran = midi.get();
        su.cmd_ran = cmd.get();
        su.nocard_ran = nocard.get();
        su.nompu_ran = nompu.get();
        su.keys_ran = keys.get();
        su.line_ran = line.get();
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        if (!dir_.empty() && !getenv("PVSB_KEEP")) fs::remove_all(dir_, ec);
    }
};
fs::path DosboxPvsb::dir_;
std::string DosboxPvsb::why_not_;

TEST_F(DosboxPvsb, EveryFormatAndRateSoundsAsTheFile) {
    ASSERT_EQ(why_not_, "");
    Suite& su = suite();
    for (size_t k = 0; k < su.wav.size(); ++k) {
        const WavSession& w = su.wav[k];
        const Ran& r = su.wav_ran[k];
        SCOPED_TRACE(w.s.name);
        ASSERT_EQ(r.why_not, "");
        EXPECT_EQ(r.code("LOAD"), 0) << r.text("LOAD");
        EXPECT_EQ(r.text("LOAD").rfind("PVSB: SB16 DSP 4.", 0), 0u) << r.text("LOAD");
        EXPECT_EQ(r.code("UNLOAD"), 0) << r.text("UNLOAD");
        std::string before = r.text("S0");
        EXPECT_EQ(before.rfind("PIC=", 0), 0u);
        for (size_t i = 0; i < w.played.size(); ++i) {
            EXPECT_EQ(r.code("W" + std::to_string(i)), 0);
            // the IRQ mask, the card's interrupt status and the vectors as they were
            EXPECT_EQ(r.text("S" + std::to_string(i + 1)), before) << "after file " << i;
        }
        Capture cap = read_capture(r.dir / "cap");
        ASSERT_EQ(cap.error, "");
        EXPECT_EQ(cap.rate, w.s.mix_rate);
        std::vector<Frames> sounds;
        for (const Bytes& f : w.played) sounds.push_back(expected_sound(f, w.s.mix_rate));
        Match m = match_sounds(cap, sounds);
        EXPECT_EQ(m.error, "");
        EXPECT_EQ(m.equal, m.compared);
        std::printf("[ sound    ] %s: %zu files, %zu of %zu frames equal the model\n", w.s.name.c_str(),
                    w.played.size(), m.equal, m.compared);
    }
}

TEST_F(DosboxPvsb, TheMpu401GetsTheBytesOfTheDriverDouble) {
    ASSERT_EQ(why_not_, "");
    const Ran& r = suite().midi_ran;
    ASSERT_EQ(r.why_not, "");
    EXPECT_EQ(r.code("LOAD"), 0) << r.text("LOAD");
    EXPECT_NE(r.text("LOAD").find(", MPU-401 at 330h,"), std::string::npos) << r.text("LOAD");
    // what DOSBox's MPU-401 passed on, file after file
    Messages got = parse_midi(oss_bytes(slurp(r.dir / "mpu.bin")));
    Messages want;
    for (const char* f : kMidiFiles) {
        EXPECT_EQ(r.code(std::string("M") + f[0]), 0) << f;
        EXPECT_EQ(r.text(std::string("S") + f[0]), r.text("S0")) << "after " << f;
        Messages m = parse_midi(expected_midi(r.dir / "c", f));
        want.insert(want.end(), m.begin(), m.end());
    }
    ASSERT_GE(got.size(), want.size());
    Messages head(got.begin(), got.begin() + long(want.size()));
    EXPECT_EQ(head, want);
    size_t equal = 0;
    for (size_t i = 0; i < want.size(); ++i) equal += head[i] == want[i];
    std::printf("[ midi     ] %zu of %zu messages equal pcsim's double's\n", equal, want.size());

    // Their times, from DOSBox's raw capture (1 ms), within one timer
    // period of pcsim's, each file from its first message that waited for
    // the timer (those before leave at the CPU's own pace), about the lag
    // behind pcsim's that most messages have.
    std::string error;
    std::vector<double> dos = raw_capture_times(r.dir / "cap", &error);
    ASSERT_EQ(error, "");
    ASSERT_GE(dos.size(), want.size());
    const double period = 9944 / 1193.182;
    size_t from = 0;
    for (const char* f : kMidiFiles) {
        std::vector<double> ms;
        Bytes bytes = expected_midi(r.dir / "c", f, &ms);
        std::vector<double> sim = message_times(bytes, ms);
        size_t ref = 0;
        while (ref < sim.size() && sim[ref] - sim[0] < 2.0) ++ref;
        ASSERT_LT(ref, sim.size()) << f;
        // each message's lag behind pcsim's, about the lag most have
        std::vector<double> lag;
        for (size_t j = ref; j < sim.size(); ++j) lag.push_back(dos[from + j] - sim[j]);
        std::vector<double> sorted = lag;
        std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
        double typical = sorted[sorted.size() / 2], worst = 0;
        for (double l : lag) worst = std::max(worst, std::fabs(l - typical));
        EXPECT_LE(worst, period + 1.0) << f;
        std::printf("[ midi     ] %s: %zu messages, times within %.2f ms of pcsim's (one timer period %.2f ms)\n", f,
                    sim.size(), worst, period);
        from += sim.size();
    }

    // The long file, stopped by a key: a prefix of the whole file, then
    // what the player sends at its end (function 18, its resets, function
    // 27), as the whole file ends too; no note left sounding.
    Messages stopped(got.begin() + long(want.size()), got.end());
    Messages whole = parse_midi(expected_midi(r.dir / "c", "LONG.MID"));
    EXPECT_EQ(r.code("ML"), 0);
    Messages silence = parse_midi(silence_bytes()), resets = parse_midi(smf::reset_bytes());
    Messages tail = silence;
    tail.insert(tail.end(), resets.begin(), resets.end());
    tail.insert(tail.end(), silence.begin(), silence.end());
    ASSERT_GT(whole.size(), tail.size());
    EXPECT_TRUE(std::equal(whole.end() - long(tail.size()), whole.end(), tail.begin()));
    ASSERT_GT(stopped.size(), tail.size());
    ASSERT_LT(stopped.size(), whole.size()) << "the key did not stop it";
    EXPECT_TRUE(std::equal(stopped.end() - long(tail.size()), stopped.end(), tail.begin()));
    Messages played(stopped.begin(), stopped.end() - long(tail.size()));
    EXPECT_TRUE(std::equal(played.begin(), played.end(), whole.begin())) << "not a prefix of the file's messages";
    EXPECT_GT(notes_left(played), 0) << "nothing was sounding at the stop: the case shows nothing";
    EXPECT_EQ(notes_left(stopped), 0);
    EXPECT_EQ(r.code("UNLOAD"), 0);
}

std::string line_of(const std::string& t) { return t.substr(0, t.find('\r')); }

TEST_F(DosboxPvsb, TheBufferCrossesNo64KbLine) {
    ASSERT_EQ(why_not_, "");
    const Ran& r = suite().line_ran;
    ASSERT_EQ(r.why_not, "");
    EXPECT_EQ(r.code("LOAD"), 0) << r.text("LOAD");
    // the buffer moved up to the line: more is kept, less than a buffer more
    std::string t = r.text("LOAD");
    size_t comma = t.rfind(", ");
    ASSERT_NE(comma, std::string::npos) << t;
    unsigned long kept = std::stoul(t.substr(comma + 2));
    EXPECT_GT(kept, resident_part() + 2048) << t;
    EXPECT_LT(kept, resident_part() + 2 * 2048) << t;
    EXPECT_EQ(r.code("W0"), 0);
    Capture cap = read_capture(r.dir / "cap");
    ASSERT_EQ(cap.error, "");
    Match m = match_sounds(cap, {expected_sound(suite().line.played[0], cap.rate)});
    EXPECT_EQ(m.error, "");
    EXPECT_EQ(r.code("UNLOAD"), 0);
}

TEST_F(DosboxPvsb, MessagesExitCodesAndMemory) {
    ASSERT_EQ(why_not_, "");
    const Ran& r = suite().cmd_ran;
    ASSERT_EQ(r.why_not, "");
    const std::string res = " vector 78h, " + resident_bytes() + " bytes resident";
    struct {
        const char* step;
        int code;
        std::string says;
    } steps[] = {
        {"NOBL", 2, "PVSB: no BLASTER variable; set BLASTER=A220 I5 D1 H5 P330 or give /A /I /D"},
        {"BADBL", 1, "PVSB: bad BLASTER value I13"},
        {"NOIRQ", 2, "PVSB: no I (IRQ) value in BLASTER or the switches"},
        {"NOCARD", 3, "PVSB: no Sound Blaster 16 at 240h (the DSP does not answer a reset)"},
        {"BADSW", 1, "PVSB: bad switch /Q"},
        {"BADI", 1, "PVSB: bad switch /I:4"},
        {"LOAD1", 0,
         "PVSB: SB16 DSP 4.05 at 220h IRQ 7 DMA 1/5, MPU-401 at 330h," + std::string(res).replace(8, 3, "7Bh")},
        {"TWICE", 4, "PVSB: already loaded at vector 7Bh"},
        {"UNL1", 0, "PVSB removed from vector 7Bh"},
        {"UNL2", 6, "PVSB: not loaded"},
        {"LOAD2", 0, "PVSB: SB16 DSP 4.05 at 220h IRQ 7 DMA 1, MPU-401 at 330h," + res},
        {"UNL3", 0, "PVSB removed from vector 78h"},
        {"TAKEN", 5, "PVSB: vector 78h is in use"},
        {"LOAD3", 0,
         "PVSB: SB16 DSP 4.05 at 220h IRQ 7 DMA 1/5, MPU-401 at 330h," + std::string(res).replace(8, 3, "79h")},
        {"HELD", 7, "PVSB: can't unload, vector 0Fh was taken over by a later program"},
    };
    for (auto& s : steps) {
        EXPECT_EQ(r.code(s.step), s.code) << s.step;
        EXPECT_EQ(line_of(r.text(s.step)), s.says) << s.step;
    }
    // Loaded, it holds memory; unloaded, DOS has it back, and again.
    EXPECT_NE(r.text("S1"), r.text("S0"));
    EXPECT_EQ(r.text("S2"), r.text("S0"));
    EXPECT_EQ(r.text("S3"), r.text("S0"));

    const Ran& n = suite().nocard_ran;
    ASSERT_EQ(n.why_not, "");
    EXPECT_EQ(n.code("NOCARD"), 3);
    EXPECT_EQ(line_of(n.text("NOCARD")), "PVSB: no Sound Blaster 16 at 220h (the DSP does not answer a reset)");

    // No MPU-401: digital sound only, and the MIDI bytes dropped, counted.
    const Ran& m = suite().nompu_ran;
    ASSERT_EQ(m.why_not, "");
    EXPECT_EQ(m.code("LOAD"), 0);
    EXPECT_EQ(line_of(m.text("LOAD")),
              "PVSB: SB16 DSP 4.05 at 220h IRQ 7 DMA 1/5, no MPU-401 at 330h (MIDI dropped)," + res);
    EXPECT_EQ(m.code("PLAY"), 0);
    size_t dropped = expected_midi(m.dir / "c", "MULTI.MID").size();
    EXPECT_EQ(line_of(m.text("UNLOAD")),
              "PVSB removed from vector 78h, " + std::to_string(dropped) + " MIDI bytes were dropped");
}

Capture from_frame(const Capture& c, size_t at) {
    Capture v;
    v.rate = c.rate;
    v.frames.assign(c.frames.begin() + long(std::min(at, c.frames.size())), c.frames.end());
    return v;
}

TEST_F(DosboxPvsb, KeysPauseStopAndASlowDisk) {
    ASSERT_EQ(why_not_, "");
    const Ran& r = suite().keys_ran;
    ASSERT_EQ(r.why_not, "");
    EXPECT_EQ(r.code("LOAD"), 0) << r.text("LOAD");
    Capture cap = read_capture(r.dir / "cap");
    ASSERT_EQ(cap.error, "");
    size_t at = 0;
    const double half_ms = 1000.0 * kHalfFrames / 22050;
    int i = 0;
    for (const KeyCase& k : key_cases()) {
        SCOPED_TRACE(k.file);
        std::string n = std::to_string(i++);
        EXPECT_EQ(r.code("K" + n), 0);
        EXPECT_EQ(r.text("B" + n), r.text("A" + n));
        Bytes wav = make_wav(k.shape);
        Frames file = card_frames(Bytes(wav.begin() + 44, wav.end()), k.shape.channels, k.shape.bits);
        KeyMatch km = match_changes(from_frame(cap, at), file, k.shape.rate, k.changes);
        EXPECT_EQ(km.match.error, "");
        EXPECT_EQ(km.match.equal, km.match.compared);
        std::printf("[ keys     ] %s: %zu of %zu frames equal the model; took effect", k.file, km.match.equal,
                    km.match.compared);
        for (size_t c = 0; c < k.changes.size(); ++c) {
            double ms = 1000.0 * km.at[c] / k.shape.rate - k.changes[c].key_ms;
            std::printf(" %+.1f", ms);
            // from the half after the one already filled when the key came
            EXPECT_LE(ms, 2 * half_ms + 3.0) << "change " << c;
        }
        std::printf(" ms after the key\n");
        at += km.match.end;
    }
    // Esc: the sound so far, cut within two half-buffers of the key.
    {
        SCOPED_TRACE("ESC.WAV");
        EXPECT_EQ(r.code("KE"), 0);
        EXPECT_EQ(r.text("BE"), r.text("AE"));
        Bytes wav = make_wav(kEsc);
        Frames m = expected_sound(wav, cap.rate);
        Capture rest = from_frame(cap, at);
        size_t a = 0;
        while (a < rest.frames.size() && rest.frames[a].silent()) ++a;
        size_t b = a;
        while (b < rest.frames.size() && !rest.frames[b].silent()) ++b;
        double ms = 1000.0 * double(b - a) / cap.rate;
        EXPECT_GE(ms, kEscMs - 3.0);  // the clocks' grain
        EXPECT_LE(ms, kEscMs + 2 * half_ms + 3.0);
        Capture sound = rest;
        sound.frames.resize(b > 2 ? b - 2 : b);  // the cut itself is DOSBox's
        Frames head(m.begin(), m.begin() + long(std::min(m.size(), sound.frames.size() - a)));
        Match got = match_sounds(sound, {head});
        EXPECT_EQ(got.error, "");
        std::printf("[ keys     ] ESC.WAV: stopped %.1f ms into the sound, %zu of %zu frames equal the model\n", ms,
                    got.equal, got.compared);
        at += b;
    }
    // A slow disk: the voice runs dry, the player starts another, and
    // every frame of the file is heard once, in order.
    {
        SCOPED_TRACE("UNDER.WAV");
        EXPECT_EQ(r.code("KU"), 0);
        EXPECT_EQ(r.text("BU"), r.text("AU"));
        Bytes wav = make_wav(kUnder);
        Frames file = card_frames(Bytes(wav.begin() + 44, wav.end()), kUnder.channels, kUnder.bits);
        Voices v = match_voices(from_frame(cap, at), file, kUnder.rate, 1024);
        EXPECT_EQ(v.match.error, "");
        EXPECT_GE(v.ends.size(), 2u) << "no underrun: the case shows nothing";
        std::printf("[ keys     ] UNDER.WAV: %zu voices, %zu of %zu frames equal the model\n", v.ends.size(),
                    v.match.equal, v.match.compared);
    }
}

}  // namespace
