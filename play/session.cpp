#include "session.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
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

namespace {

// A WAV file's headers are at its start; a MIDI file is read whole for its
// length, up to a size no real one reaches. No more is set aside than the
// file holds: clearing the most for a small file costs more than playing it.
std::vector<uint8_t> read_for_inspection(std::ifstream& in) {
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
    return bytes;
}

// The length in seconds of a WAV file in the player's own layout: "fmt " at
// 12, the data header right after it; 0 for any other.
double wav_length(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 44) return 0;
    uint32_t fsize = le32(&bytes[16]);
    unsigned channels = le16(&bytes[22]) == 1 ? 1 : 2;
    unsigned rate = le32(&bytes[24]);
    unsigned bits = le16(&bytes[34]);
    size_t data = 20 + static_cast<size_t>(fsize);
    if (data + 8 <= bytes.size() && rate && (bits == 8 || bits == 16))
        return static_cast<double>(le32(&bytes[data + 4])) / (rate * channels * bits / 8);
    return 0;
}

}  // namespace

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
    std::vector<uint8_t> bytes = read_for_inspection(in);
    info = FileInfo{};
    if (bytes.size() >= 12 && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF") &&
        std::equal(bytes.begin() + 8, bytes.begin() + 12, "WAVE")) {
        info.kind = FileKind::Wav;
        info.length_s = wav_length(bytes);
        return true;
    }
    if (auto t = smf_times(bytes)) {
        info.kind = FileKind::Midi;
        info.length_s = t->length_s;
        info.last_sound_s = t->last_sound_s;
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

double expected_length(const FileInfo& info, double max_length_s) {
    double len = info.length_s;
    if (max_length_s > 0) return std::min(len, max_length_s);
    if (info.kind == FileKind::Midi) len = std::min(len, info.last_sound_s + kSilenceEndS);
    return len;
}

PlayResult check_file(const SessionSetup& s) { return run_player(s, true); }
PlayResult play_file(const SessionSetup& s) { return run_player(s, false); }

namespace {

// One run of a player on one file: the simulator's hooks and what they
// share, the sound's end, and what the run says of the file.
class PlayerRun {
public:
    PlayerRun(const SessionSetup& s, bool check_only, const DosView& view);
    PlayerRun(const PlayerRun&) = delete;
    PlayerRun& operator=(const PlayerRun&) = delete;
    PlayResult run();

private:
    pcsim::Config config() const;
    void hook(pcsim::Hooks& h);
    void on_pcm(uint64_t t, const uint8_t* d, size_t n, unsigned rate, unsigned bits, unsigned ch, unsigned vol,
                unsigned p);
    void on_driver_call(const pcsim::DriverCall& c);
    void on_track_scan(const std::vector<uint8_t>& track);
    void on_output(int stream, const std::string& text);
    std::vector<int> on_tick(uint64_t t);
    void pace(uint64_t t);
    void take_terminal_keys(std::vector<int>& keys);
    bool take_ctrl_c(std::vector<int>& keys);
    void show_progress(uint64_t t);
    void send(const int16_t* f, size_t n);
    void end_sound(const pcsim::Config& cfg, const pcsim::Result& r);
    PlayResult judge(const pcsim::Result& r);
    void say(FILE* to, const std::string& text);
    // A key that ends the program: any key for the MIDI player, an extended
    // one too, Esc for the WAV player; Ctrl-Break stops the MIDI player too.
    bool stops(int key) const { return midi_ || key == 27; }
    FrameSink sink();
    static Synth* reset(Synth* synth) {
        if (synth) synth->reset();
        return synth;
    }

    const SessionSetup& s_;
    const bool check_only_;
    const FileInfo& info_;
    // --max-length fades the last 40 ms out and cuts the rest; a MIDI file
    // silent for kSilenceEndS ends there. Nothing goes out after either.
    const uint64_t max_frames_, silence_frames_;
    uint64_t frames_out_ = 0, silent_frames_ = 0;
    bool end_now_ = false, silence_ended_ = false, output_failed_ = false;
    std::vector<int16_t> faded_;
    const DosView& view_;
    const bool midi_;
    Synth* const synth_;
    // Once a key has stopped a live run, the device plays out only a fade.
    bool cut_ = false;
    Mixer mixer_;
    Progress progress_;
    bool line_open_ = false;  // the program's text so far does not end its line
    PlayResult out_;

    // What the progress line shows.
    double wav_pos_s_ = 0;
    uint64_t play_from_us_ = 0;
    bool playing_midi_ = false, paused_ = false;
    unsigned volume_ = 4095, pan_ = 7;
    int track_no_ = 0;
    // Checking: the file is accepted once the player gets this far.
    bool accepted_ = false;

    Clock::time_point wall_origin_;
    int breaks_sent_ = 0;
    bool interrupted_ = false;
    bool stop_key_ = false;
};

PlayResult not_played(const std::string& why) {
    PlayResult out;
    out.outcome = Outcome::NotPlayed;
    out.why = why;
    return out;
}

PlayResult run_player(const SessionSetup& s, bool check_only) {
    DosView view(s.file);
    if (!view.ok()) return not_played(view.error());
    PlayerRun run(s, check_only, view);
    return run.run();
}

PlayerRun::PlayerRun(const SessionSetup& s, bool check_only, const DosView& view)
    : s_(s),
      check_only_(check_only),
      info_(s.info),
      max_frames_(s.max_length_s > 0 ? static_cast<uint64_t>(s.max_length_s * kOutRate) : UINT64_MAX),
      silence_frames_(s.info.kind == FileKind::Midi && s.max_length_s <= 0
                          ? static_cast<uint64_t>(kSilenceEndS * kOutRate)
                          : UINT64_MAX),
      view_(view),
      midi_(s.info.kind == FileKind::Midi),
      synth_(reset(check_only ? nullptr : s.synth)),
      mixer_(synth_, sink()),
      progress_(check_only || s.quiet ? nullptr : stderr) {
    mixer_.set_voice_gain(s.voice_gain);
}

FrameSink PlayerRun::sink() {
    if (check_only_ || !s_.sink) return {};
    return [this](const int16_t* f, size_t n) { send(f, n); };
}

void PlayerRun::send(const int16_t* f, size_t n) {
    if (cut_ || end_now_) return;
    const uint64_t fade_frames = kStopFadeMs * kOutRate / 1000;
    n = static_cast<size_t>(std::min<uint64_t>(n, max_frames_ - frames_out_));
    if (frames_out_ + n + fade_frames > max_frames_) {
        faded_.assign(f, f + 2 * n);
        for (size_t i = 0; i < n; ++i) {
            uint64_t left = max_frames_ - frames_out_ - i;
            if (left >= fade_frames) continue;
            float g = static_cast<float>(left - 1) / static_cast<float>(fade_frames);
            faded_[2 * i] = static_cast<int16_t>(faded_[2 * i] * g);
            faded_[2 * i + 1] = static_cast<int16_t>(faded_[2 * i + 1] * g);
        }
        f = faded_.data();
    }
    size_t keep = n;
    if (silence_frames_ != UINT64_MAX)
        for (size_t i = 0; i < n; ++i) {
            silent_frames_ = f[2 * i] == 0 && f[2 * i + 1] == 0 ? silent_frames_ + 1 : 0;
            if (silent_frames_ >= silence_frames_) {
                keep = i + 1;
                silence_ended_ = end_now_ = true;
                break;
            }
        }
    s_.sink(f, keep);
    frames_out_ += keep;
    if (frames_out_ >= max_frames_) end_now_ = true;
}

PlayResult PlayerRun::run() {
    pcsim::Config cfg = config();
    hook(cfg.hooks);
    wall_origin_ = Clock::now();
    // A Ctrl-C belongs to the file it was pressed in.
    g_interrupts = 0;
    pcsim::Result r = pcsim::run(cfg);
    if (!check_only_) end_sound(cfg, r);
    if (output_failed_) {
        out_.outcome = Outcome::OutputFailed;
        return out_;
    }
    if (interrupted_) {
        out_.outcome = Outcome::Interrupted;
        return out_;
    }
    if (silence_ended_)
        say(stderr, "pvplay: " + s_.shown + " was silent for " + std::to_string(int(kSilenceEndS)) +
                        " s, which ends it (--max-length S plays S seconds, silence and all)\n");
    if (s_.device && !check_only_) s_.device->drain(s_.device->queued_ms() + 500);
    if (check_only_ && r.end == "stopped") return out_;  // accepted
    // Ended here at its length.
    if (end_now_ && r.end == "stopped") return out_;
    return judge(r);
}

pcsim::Config PlayerRun::config() const {
    pcsim::Config cfg;
    cfg.program = s_.com_dir + "/" + player_name(midi_);
    cfg.args = {view_.dos_name()};
    cfg.drive = view_.folder();
    cfg.follow_root_links = true;  // its one link leads to the user's file
    cfg.keep_pcm = false;          // the mixer takes the bytes as they play
    cfg.log_voice = false;         // and a long file's callbacks would fill memory,
    cfg.log_midi = false;          // as would its MIDI bytes
    cfg.log_dos = false;           // and its DOS calls
    cfg.keys = check_only_ ? std::vector<pcsim::KeyPress>{} : s_.keys;
    uint64_t len_ms = static_cast<uint64_t>(info_.length_s * 1000);
    cfg.limit_ms = std::max<uint64_t>(cfg.limit_ms, 2 * len_ms + 60000);
    // Live, virtual time is wall time, and a pause may last.
    if (s_.device && !check_only_) cfg.limit_ms = 24ull * 3600 * 1000;
    return cfg;
}

void PlayerRun::hook(pcsim::Hooks& h) {
    // Rendering needs the tick only for the progress line and Ctrl-C; every
    // stop of the emulator costs, so it comes less often there.
    h.tick_every_us = s_.device && !check_only_ ? 5000 : 50000;
    h.pcm = [this](uint64_t t, const uint8_t* d, size_t n, unsigned rate, unsigned bits, unsigned ch, unsigned vol,
                   unsigned p) { on_pcm(t, d, n, rate, bits, ch, vol, p); };
    h.midi = [this](uint64_t t, uint8_t b) { mixer_.midi(t, b); };
    h.driver_call = [this](const pcsim::DriverCall& c) { on_driver_call(c); };
    h.track_scan = [this](uint64_t, const std::vector<uint8_t>& track) { on_track_scan(track); };
    h.output = [this](int stream, const std::string& text) { on_output(stream, text); };
    h.tick = [this](uint64_t t) { return on_tick(t); };
}

void PlayerRun::say(FILE* to, const std::string& text) {
    progress_.clear();
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

void PlayerRun::on_pcm(uint64_t t, const uint8_t* d, size_t n, unsigned rate, unsigned bits, unsigned ch, unsigned vol,
                       unsigned p) {
    mixer_.pcm(t, d, n, rate, bits, ch, vol, p);
    volume_ = vol;
    pan_ = p;
    if (rate && bits) wav_pos_s_ += static_cast<double>(n) / (rate * (ch == 1 ? 1 : 2) * bits / 8);
}

void PlayerRun::on_driver_call(const pcsim::DriverCall& c) {
    int fn = c.fn;
    // Every driver call of the MIDI player comes after the whole file is
    // read; the WAV player has accepted the file when it starts a voice.
    if (midi_ || fn == kFnStartVoice) accepted_ = true;
    if (fn == kFnLoadPatches) {  // playing starts as the patches are loaded
        play_from_us_ = c.return_us ? c.return_us : c.t_us;
        playing_midi_ = true;
    }
    if (fn == kFnPause) paused_ = true;
    if (fn == kFnRestart || fn == kFnStartVoice) paused_ = false;
    // Shown as the keys set them, also while paused.
    if (fn == kFnSetVolume) volume_ = c.bx;
    if (fn == kFnSetPan) pan_ = c.bx;
}

void PlayerRun::on_track_scan(const std::vector<uint8_t>& track) {
    if (check_only_ || s_.quiet) return;
    TrackPatches tp = scan_patches(track);
    // Each patch once, whatever channels use it; a program chosen on the
    // percussion channel picks a drum kit, not a melodic patch.
    std::vector<int> programs;
    bool drums = tp.drums;
    for (auto [ch, prog] : tp.programs) {
        if (ch == 9) drums = true;
        else if (std::find(programs.begin(), programs.end(), prog) == programs.end()) programs.push_back(prog);
    }
    std::string line = "pvplay: track " + std::to_string(++track_no_) + " needs";
    if (programs.empty() && !drums) line += " no patches";
    for (int prog : programs) {
        std::string name = synth_ ? synth_->preset_name(0, prog) : "";
        line += " " + std::to_string(prog + 1) + (name.empty() ? " (missing)" : " " + name) + ",";
    }
    if (drums) line += " the drum kit,";
    if (line.back() == ',') line.pop_back();
    say(stderr, line + "\n");
}

void PlayerRun::on_output(int stream, const std::string& text) {
    if (check_only_) {
        out_.said += text;
        return;
    }
    if (text.empty()) return;
    say(stream == 2 || s_.text_to_stderr ? stderr : stdout, text);
    line_open_ = text.back() != '\n';
}

std::vector<int> PlayerRun::on_tick(uint64_t t) {
    std::vector<int> keys;
    if (check_only_) {
        if (accepted_) keys.push_back(pcsim::kEndRun);
        return keys;
    }
    mixer_.advance_to(t);
    if (s_.output_failed && s_.output_failed()) output_failed_ = end_now_ = true;
    if (end_now_) return std::vector<int>{pcsim::kEndRun};
    pace(t);
    take_terminal_keys(keys);
    if (take_ctrl_c(keys)) return std::vector<int>{pcsim::kEndRun};
    show_progress(t);
    return keys;
}

// Live: virtual time runs kLeadUs ahead of the wall clock.
void PlayerRun::pace(uint64_t t) {
    if (!s_.device) return;
    auto due = wall_origin_ + std::chrono::microseconds(t) - std::chrono::microseconds(kLeadUs);
    auto now = Clock::now();
    if (due > now) std::this_thread::sleep_until(due);
    else if (now - due > std::chrono::milliseconds(500)) wall_origin_ += now - due;  // fell behind: resync
}

void PlayerRun::take_terminal_keys(std::vector<int>& keys) {
    if (!s_.terminal) return;
    // Arrows and function keys come as the PC's extended keys;
    // escape sequences of other keys are dropped whole.
    for (int k : s_.terminal->keys()) {
        if (k == 3) g_interrupts.fetch_add(1);
        else keys.push_back(k);
    }
    for (int k : keys) stop_key_ |= stops(k);
}

// A new Ctrl-C is Ctrl-Break for the program; true when it was the second
// and the run ends here.
bool PlayerRun::take_ctrl_c(std::vector<int>& keys) {
    int interrupts = g_interrupts.load();
    if (interrupts <= breaks_sent_) return false;
    if (breaks_sent_ > 0) {
        // Ctrl-C again: the program did not stop on Ctrl-Break, so
        // the run ends here and the player with it.
        interrupted_ = true;
        return true;
    }
    // A MIDI render cut short is not the file asked for.
    if (midi_ && !s_.device) {
        interrupted_ = true;
        return true;
    }
    keys.push_back(pcsim::kBreak);
    breaks_sent_ = interrupts;
    stop_key_ |= midi_;
    // The WAV player goes on, as on DOS: say once what stops it.
    if (!midi_)
        say(stderr, s_.terminal ? "pvplay: PVWAV ignores Ctrl-C, as on DOS: Esc stops it, a second Ctrl-C "
                                  "ends pvplay\n"
                                : "pvplay: PVWAV ignores Ctrl-C, as on DOS: a second Ctrl-C ends pvplay\n");
    return false;
}

void PlayerRun::show_progress(uint64_t t) {
    if (midi_) {
        progress_.show(playing_midi_ ? (t - play_from_us_) / 1e6 : 0, expected_length(info_, s_.max_length_s),
                       "events " + std::to_string(mixer_.midi_messages()));
    } else {
        std::string state = "vol " + std::to_string(volume_) + " pan " + std::to_string(pan_);
        progress_.show(wav_pos_s_, expected_length(info_, s_.max_length_s), paused_ ? "paused " + state : state);
    }
}

// A key that stopped the program ends the sound with a short fade; a file
// played to its end rings out.
void PlayerRun::end_sound(const pcsim::Config& cfg, const pcsim::Result& r) {
    for (const pcsim::KeyPress& k : cfg.keys)
        if (k.t_ms * 1000 <= r.virtual_us && stops(k.key)) stop_key_ = true;
    if (output_failed_ || end_now_) {
        // Nothing more goes out.
    } else if (interrupted_ || stop_key_) {
        // Stopped: a short fade, live from what the device is playing now.
        if (s_.device) {
            s_.device->cut(kStopFadeMs);
            cut_ = true;
        }
        mixer_.finish(kStopFadeMs);
    } else {
        // The release of the last notes, no longer than it is heard.
        mixer_.finish(s_.device ? kLiveRingMs : kRenderRingMs);
    }
    progress_.clear();
    if (line_open_) say(s_.text_to_stderr ? stderr : stdout, "\n");
}

// Whether the program played the file, from how it ended and what it did.
PlayResult PlayerRun::judge(const pcsim::Result& r) {
    PlayResult& out = out_;
    if (!r.exit_code) {
        out.outcome = Outcome::Broken;
        out.why =
            std::string(player_name(midi_)) + " did not end (" + r.end + (r.fault.empty() ? "" : ": ") + r.fault + ")";
        return out;
    }
    std::string text = r.screen + r.stdout_text + r.stderr_text;
    if (midi_) {
        if (*r.exit_code != 0) {
            out.outcome = Outcome::NotPlayed;
            out.why = midi_reason(text);
        }
        return out;
    }
    bool voice = false;
    for (const auto& c : r.driver_calls)
        if (c.fn == kFnStartVoice && c.out_ax && *c.out_ax != 0xFFFF) voice = true;
    Reason why = wav_reason(s_.file, s_.named);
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
