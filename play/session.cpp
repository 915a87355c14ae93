#include "session.h"

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "dos_name.h"
#include "progress.h"
#include "reasons.h"
#include "sdl_output.h"
#include "smf_track.h"
#include "synth.h"
#include "terminal.h"

namespace play {

namespace {

using Clock = std::chrono::steady_clock;

// Live, virtual time runs this far ahead of the wall clock, so the sound
// device always has this much queued.
constexpr uint64_t kLeadUs = 120000;
// The tail after a key stopped the program: a fade this long. After the
// file's own end, its last notes ring out until they are no longer heard.
constexpr unsigned kStopFadeMs = 40;
constexpr unsigned kLiveRingMs = 1000, kRenderRingMs = 3000;

// Driver functions the session watches.
constexpr int kFnStartVoice = 0, kFnSetPan = 2, kFnSetVolume = 3, kFnPause = 5, kFnRestart = 6, kFnLoadPatches = 14;

// The terminal's extended keys go to pcsim as they are.
static_assert(kExtendedKey == pcsim::kExtendedKey);

std::atomic<int> g_interrupts{0};

void on_interrupt(int) { g_interrupts.fetch_add(1); }

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

const char* player_name(bool midi) { return midi ? "PVMIDI.COM" : "PVWAV.COM"; }

PlayResult run_player(const SessionSetup& s, bool check_only);

}  // namespace

void catch_interrupt() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

bool inspect(const std::string& path, FileInfo& info, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "it is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("it cannot be opened (") + std::strerror(errno) + ")";
        return false;
    }
    // A WAV file's headers are at its start; a MIDI file is read whole for its
    // length, up to a size no real one reaches. No more is set aside than the
    // file holds: clearing the most for a small file costs more than playing it.
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.clear();
    in.seekg(0);
    std::vector<uint8_t> bytes(12);
    in.read(reinterpret_cast<char*>(bytes.data()), 12);
    bytes.resize(static_cast<size_t>(in.gcount()));
    size_t more = bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF") ? 1 << 16 : 64 << 20;
    if (size >= 0) more = std::min(more, static_cast<size_t>(std::max<std::streamoff>(size - 12, 0)));
    bytes.resize(bytes.size() + more);
    in.read(reinterpret_cast<char*>(bytes.data()) + bytes.size() - more, static_cast<std::streamsize>(more));
    bytes.resize(bytes.size() - more + static_cast<size_t>(in.gcount()));
    info = FileInfo{};
    if (bytes.size() >= 12 && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF") &&
        std::equal(bytes.begin() + 8, bytes.begin() + 12, "WAVE")) {
        info.kind = FileKind::Wav;
        // The player's own layout: "fmt " at 12, the data header right after it.
        if (bytes.size() >= 44) {
            uint32_t fsize = le32(&bytes[16]);
            unsigned channels = le16(&bytes[22]) == 1 ? 1 : 2;
            unsigned rate = le32(&bytes[24]);
            unsigned bits = le16(&bytes[34]);
            size_t data = 20 + static_cast<size_t>(fsize);
            if (data + 8 <= bytes.size() && rate && (bits == 8 || bits == 16))
                info.length_s = static_cast<double>(le32(&bytes[data + 4])) / (rate * channels * bits / 8);
        }
        return true;
    }
    if (auto t = smf_times(bytes)) {
        info.kind = FileKind::Midi;
        info.length_s = t->length_s;
        return true;
    }
    // A file that starts like a MIDI file goes to the player, which says
    // what is wrong with it.
    if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "MThd")) {
        info.kind = FileKind::Midi;
        return true;
    }
    error = "it is neither a RIFF WAVE file nor a MIDI file";
    return false;
}

PlayResult check_file(const SessionSetup& s) { return run_player(s, true); }
PlayResult play_file(const SessionSetup& s) { return run_player(s, false); }

namespace {

PlayResult run_player(const SessionSetup& s, bool check_only) {
    PlayResult out;
    FileInfo info;
    std::string error;
    if (!inspect(s.file, info, error)) {
        out.outcome = Outcome::NotPlayed;
        out.why = error;
        return out;
    }
    bool midi = info.kind == FileKind::Midi;
    DosView view(s.file);
    if (!view.ok()) {
        out.outcome = Outcome::NotPlayed;
        out.why = view.error();
        return out;
    }
    Synth* synth = check_only ? nullptr : s.synth;
    if (synth) synth->reset();

    // Once a key has stopped a live run, the device plays out only a fade.
    bool cut = false;
    FrameSink sink;
    if (!check_only && s.sink)
        sink = [&](const int16_t* f, size_t n) {
            if (!cut) s.sink(f, n);
        };
    Mixer mixer(synth, sink);
    mixer.set_voice_gain(s.voice_gain);
    Progress progress(check_only ? nullptr : stderr);
    // Whether the program's text so far ends its line.
    bool line_open = false;
    auto say = [&](FILE* to, const std::string& text) {
        progress.clear();
        std::fwrite(text.data(), 1, text.size(), to);
        std::fflush(to);
    };

    pcsim::Config cfg;
    cfg.program = s.com_dir + "/" + player_name(midi);
    cfg.args = {view.dos_name()};
    cfg.drive = view.folder();
    cfg.keep_pcm = false;   // the mixer takes the bytes as they play
    cfg.log_voice = false;  // and a long file's callbacks would fill memory
    cfg.keys = check_only ? std::vector<pcsim::KeyPress>{} : s.keys;
    uint64_t len_ms = static_cast<uint64_t>(info.length_s * 1000);
    cfg.limit_ms = std::max<uint64_t>(cfg.limit_ms, 2 * len_ms + 60000);
    // Live, virtual time is wall time, and a pause may last.
    if (s.device && !check_only) cfg.limit_ms = 24ull * 3600 * 1000;

    // What the progress line shows.
    double wav_pos_s = 0;
    uint64_t play_from_us = 0;
    bool playing_midi = false, paused = false;
    unsigned volume = 4095, pan = 7;
    int track_no = 0;
    // Checking: the file is accepted once the player gets this far.
    bool accepted = false;

    pcsim::Hooks& h = cfg.hooks;
    // Rendering needs the tick only for the progress line and Ctrl-C; every
    // stop of the emulator costs, so it comes less often there.
    h.tick_every_us = s.device && !check_only ? 5000 : 50000;
    h.pcm = [&](uint64_t t, const uint8_t* d, size_t n, unsigned rate, unsigned bits, unsigned ch, unsigned vol,
                unsigned p) {
        mixer.pcm(t, d, n, rate, bits, ch, vol, p);
        volume = vol;
        pan = p;
        if (rate && bits) wav_pos_s += static_cast<double>(n) / (rate * (ch == 1 ? 1 : 2) * bits / 8);
    };
    h.midi = [&](uint64_t t, uint8_t b) { mixer.midi(t, b); };
    h.driver_call = [&](const pcsim::DriverCall& c) {
        int fn = c.fn;
        // Every driver call of the MIDI player comes after the whole file is
        // read; the WAV player has accepted the file when it starts a voice.
        if (midi || fn == kFnStartVoice) accepted = true;
        if (fn == kFnLoadPatches) {  // playing starts now
            play_from_us = c.t_us;
            playing_midi = true;
        }
        if (fn == kFnPause) paused = true;
        if (fn == kFnRestart || fn == kFnStartVoice) paused = false;
        // Shown as the keys set them, also while paused.
        if (fn == kFnSetVolume) volume = c.bx;
        if (fn == kFnSetPan) pan = c.bx;
    };
    h.track_scan = [&](uint64_t, const std::vector<uint8_t>& track) {
        if (check_only) return;
        TrackPatches tp = scan_patches(track);
        std::string line = "pvplay: track " + std::to_string(++track_no) + " needs";
        if (tp.programs.empty() && !tp.drums) line += " no patches";
        for (auto [ch, prog] : tp.programs) {
            std::string name = synth ? synth->preset_name(0, prog) : "";
            line += " " + std::to_string(prog + 1) + (name.empty() ? " (missing)" : " " + name);
            if (ch == 9) line += " (drum channel)";
            line += ",";
        }
        if (tp.drums) line += " the drum kit,";
        if (line.back() == ',') line.pop_back();
        say(stderr, line + "\n");
    };
    h.output = [&](int stream, const std::string& text) {
        if (check_only) {
            out.said += text;
            return;
        }
        if (text.empty()) return;
        say(stream == 2 || s.text_to_stderr ? stderr : stdout, text);
        line_open = text.back() != '\n';
    };

    const auto start = Clock::now();
    auto wall_origin = start;
    // A Ctrl-C belongs to the file it was pressed in.
    g_interrupts = 0;
    int breaks_sent = 0;
    bool interrupted = false;
    // A key that ends the program: any key for the MIDI player, an extended
    // one too, Esc for the WAV player; Ctrl-Break stops the MIDI player too.
    auto stops = [&](int key) { return midi || key == 27; };
    bool stop_key = false;
    h.tick = [&](uint64_t t) {
        std::vector<int> keys;
        if (check_only) {
            if (accepted) keys.push_back(pcsim::kEndRun);
            return keys;
        }
        mixer.advance_to(t);
        if (s.device) {
            auto due = wall_origin + std::chrono::microseconds(t) - std::chrono::microseconds(kLeadUs);
            auto now = Clock::now();
            if (due > now) std::this_thread::sleep_until(due);
            else if (now - due > std::chrono::milliseconds(500)) wall_origin += now - due;  // fell behind: resync
        }
        if (s.terminal) {
            // Arrows and function keys come as the PC's extended keys;
            // escape sequences of other keys are dropped whole.
            for (int k : s.terminal->keys()) {
                if (k == 3) g_interrupts.fetch_add(1);
                else keys.push_back(k);
            }
            for (int k : keys) stop_key |= stops(k);
        }
        int interrupts = g_interrupts.load();
        if (interrupts > breaks_sent) {
            if (breaks_sent > 0) {
                // Ctrl-C again: the program did not stop on Ctrl-Break, so
                // the run ends here and the player with it.
                interrupted = true;
                return std::vector<int>{pcsim::kEndRun};
            }
            keys.push_back(pcsim::kBreak);
            breaks_sent = interrupts;
            stop_key |= midi;
            // The WAV player goes on, as on DOS: say once what stops it.
            if (!midi)
                say(stderr, s.terminal ? "pvplay: PVWAV ignores Ctrl-C, as on DOS: Esc stops it, a second Ctrl-C "
                                         "ends pvplay\n"
                                       : "pvplay: PVWAV ignores Ctrl-C, as on DOS: a second Ctrl-C ends pvplay\n");
        }
        if (midi) {
            progress.show(playing_midi ? (t - play_from_us) / 1e6 : 0, info.length_s,
                          "events " + std::to_string(mixer.midi_messages()));
        } else {
            std::string state = "vol " + std::to_string(volume) + " pan " + std::to_string(pan);
            progress.show(wav_pos_s, info.length_s, paused ? "paused " + state : state);
        }
        return keys;
    };

    pcsim::Result r = pcsim::run(cfg);
    if (!check_only) {
        for (const pcsim::KeyPress& k : cfg.keys)
            if (k.t_ms * 1000 <= r.virtual_us && stops(k.key)) stop_key = true;
        if (interrupted || stop_key) {
            // Stopped: a short fade, live from what the device is playing now.
            if (s.device) {
                s.device->cut(kStopFadeMs);
                cut = true;
            }
            mixer.finish(kStopFadeMs);
        } else {
            // The release of the last notes, no longer than it is heard.
            mixer.finish(s.device ? kLiveRingMs : kRenderRingMs);
        }
        progress.clear();
        if (line_open) say(s.text_to_stderr ? stderr : stdout, "\n");
    }
    if (interrupted) {
        out.outcome = Outcome::Interrupted;
        return out;
    }
    if (s.device && !check_only) s.device->drain(s.device->queued_ms() + 500);
    if (check_only && r.end == "stopped") return out;  // accepted
    if (!r.exit_code) {
        out.outcome = Outcome::Broken;
        out.why =
            std::string(player_name(midi)) + " did not end (" + r.end + (r.fault.empty() ? "" : ": ") + r.fault + ")";
        return out;
    }
    std::string text = r.screen + r.stdout_text + r.stderr_text;
    if (midi) {
        if (*r.exit_code != 0) {
            out.outcome = Outcome::NotPlayed;
            out.why = midi_reason(text);
        }
        return out;
    }
    bool voice = false;
    for (const auto& c : r.driver_calls)
        if (c.fn == kFnStartVoice && c.out_ax && *c.out_ax != 0xFFFF) voice = true;
    Reason why = wav_reason(s.file);
    if (*r.exit_code != 0) {
        out.outcome = Outcome::NotPlayed;
        out.why = "PVWAV ended with exit code " + std::to_string(*r.exit_code);
    } else if (!voice && (!why.text.empty() || !text.empty())) {
        // No voice and a reason, or a refusal text: not played. (No voice
        // and nothing wrong is a file without samples.)
        out.outcome = Outcome::NotPlayed;
        out.why = why.text.empty() ? "PVWAV refused it" : why.text;
        out.convert = why.convert;
    }
    return out;
}

}  // namespace

}  // namespace play
