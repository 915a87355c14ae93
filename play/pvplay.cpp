// pvplay: plays WAV and MIDI files on Linux through the real DOS players
// running in the PC simulator, live through the sound device or rendered
// into a WAV file.
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "options.h"
#include "progress.h"
#include "sdl_output.h"
#include "session.h"
#include "synth.h"
#include "terminal.h"
#include "voice.h"
#include "wav_writer.h"

namespace fs = std::filesystem;

namespace {

// The players are built next to the folder this program is in (build/ and
// build/play/pvplay).
std::string default_com_dir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path dir = self.parent_path().parent_path();
        if (fs::exists(dir / "PVWAV.COM") || fs::exists(dir / "PVMIDI.COM")) return dir.string();
    }
    return PV_BUILD_DIR;
}

std::vector<std::string> example_files(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && (ext == ".wav" || ext == ".mid")) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string temp_root() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// A temporary file with its own private folder, removed when it goes (and
// by a signal that ends the process).
class TempFile {
public:
    TempFile(const std::string& folder, const std::string& name, play::Temp file_slot, play::Temp dir_slot)
        : file_slot_(file_slot), dir_slot_(dir_slot) {
        std::string tmpl = folder + "/pvplay-XXXXXX";
        if (!mkdtemp(tmpl.data())) return;
        dir_ = tmpl;
        path_ = dir_ + "/" + name;
        play::register_temp(file_slot_, path_);
        play::register_temp(dir_slot_, dir_);
    }
    ~TempFile() {
        play::clear_temp(file_slot_);
        play::clear_temp(dir_slot_);
        if (!path_.empty()) unlink(path_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool ok() const { return !dir_.empty(); }
    const std::string& path() const { return path_; }

private:
    play::Temp file_slot_, dir_slot_;
    std::string dir_, path_;
};

void say_line(FILE* to, const std::string& text) {
    if (text.empty()) return;
    std::fputs(text.c_str(), to);
    if (text.back() != '\n') std::fputc('\n', to);
    std::fflush(to);
}

void report(const std::string& shown, const play::PlayResult& r) {
    std::fprintf(stderr, "pvplay: cannot play %s: %s\n", shown.c_str(), r.why.c_str());
    if (!r.convert.empty()) std::fprintf(stderr, "pvplay: this makes it playable: %s\n", r.convert.c_str());
}

int exit_code_of(play::Outcome o) {
    switch (o) {
    case play::Outcome::Played: return play::kExitPlayed;
    case play::Outcome::NotPlayed: return play::kExitNotPlayed;
    case play::Outcome::Broken: return play::kExitSimulator;
    case play::Outcome::Interrupted: return play::kExitInterrupted;
    }
    return play::kExitNotPlayed;
}

bool copy_to_stdout(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char buf[1 << 16];
    while (in) {
        in.read(buf, sizeof buf);
        std::streamsize n = in.gcount();
        if (n > 0 && std::fwrite(buf, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) return false;
    }
    return std::fflush(stdout) == 0;
}

// pvplay from its command line to its exit code, in the order the steps
// come: each returns an exit code when pvplay ends there.
class Pvplay {
public:
    int run(int argc, char** argv);

private:
    std::optional<int> read_command_line(int argc, char** argv);
    std::optional<int> choose_files();
    std::optional<int> keep_standard_input();
    std::optional<int> check_files();
    std::optional<int> load_synth();
    int check_players();
    std::optional<int> open_output();
    std::optional<int> open_render();
    std::optional<int> open_device();
    int play_all();
    int deliver_render(int status);
    std::string host_path(const std::string& f) const { return f == "-" ? input_->path() : f; }
    static std::string shown(const std::string& f) { return f == "-" ? std::string("standard input") : f; }

    play::Options o_;
    std::string error_;
    play::SessionSetup setup_;
    double gain_ = play::kDefaultGain;
    std::vector<std::string> files_;
    std::unique_ptr<TempFile> input_;
    bool any_midi_ = false;
    std::vector<std::string> playable_;
    std::unique_ptr<play::Synth> synth_;
    std::unique_ptr<TempFile> render_temp_;
    std::unique_ptr<play::WavWriter> writer_;
    std::unique_ptr<play::SdlOutput> device_;
    std::unique_ptr<play::RawTerminal> terminal_;
};

int Pvplay::run(int argc, char** argv) {
    if (auto done = read_command_line(argc, argv)) return *done;
    if (auto done = choose_files()) return *done;
    play::install_exit_signals();
    play::set_exit_hook(play::Progress::clear_on_signal);
    if (auto done = keep_standard_input()) return *done;
    // Every file, and the soundfont, is checked before the first one plays.
    int status = play::kExitPlayed;
    if (auto done = check_files()) return *done;
    if (playable_.size() != files_.size()) status = play::kExitNotPlayed;
    if (auto done = load_synth()) return *done;
    status = std::max(status, check_players());
    if (status != play::kExitPlayed) return status;
    play::catch_interrupt();
    if (auto done = open_output()) return *done;
    status = play_all();
    terminal_.reset();
    return deliver_render(status);
}

std::optional<int> Pvplay::read_command_line(int argc, char** argv) {
    if (!play::parse_options(argc, argv, o_, error_)) {
        std::fprintf(stderr, "pvplay: %s (pvplay --help lists the options)\n", error_.c_str());
        return play::kExitUsage;
    }
    if (o_.help) {
        std::fputs(play::options_usage().c_str(), stdout);
        return play::kExitPlayed;
    }
    if (o_.version) {
        std::fputs(play::version_text().c_str(), stdout);
        return play::kExitPlayed;
    }
    setup_.com_dir = o_.com_dir.empty() ? default_com_dir() : o_.com_dir;
    gain_ = o_.gain < 0 ? play::kDefaultGain : o_.gain;
    setup_.voice_gain = static_cast<float>(gain_ / play::kDefaultGain);
    if (!o_.keys.empty() && !play::parse_keys(o_.keys, setup_.com_dir + "/PVWAV.COM", setup_.keys, error_)) {
        std::fprintf(stderr, "pvplay: --keys: %s\n", error_.c_str());
        return play::kExitUsage;
    }
    return std::nullopt;
}

std::optional<int> Pvplay::choose_files() {
    files_ = o_.files;
    if (files_.empty()) {
        files_ = example_files(o_.examples.empty() ? "examples" : o_.examples);
        if (files_.empty()) {
            std::fprintf(stderr, "pvplay: no file given and no examples found (pvplay --help)\n");
            return play::kExitUsage;
        }
    }
    if (std::count(files_.begin(), files_.end(), "-") > 1) {
        std::fprintf(stderr, "pvplay: - (standard input) can be given only once\n");
        return play::kExitUsage;
    }
    if (std::count(files_.begin(), files_.end(), "-") && isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "pvplay: - reads the file from standard input, which is a terminal\n");
        return play::kExitUsage;
    }
    if (o_.render == "-" && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "pvplay: --render - writes a WAV file to standard output, which is a terminal\n");
        return play::kExitUsage;
    }
    return std::nullopt;
}

// Standard input is read whole into a file of its own first: the DOS
// program opens, reads and seeks a file.
std::optional<int> Pvplay::keep_standard_input() {
    if (std::find(files_.begin(), files_.end(), "-") == files_.end()) return std::nullopt;
    input_ = std::make_unique<TempFile>(temp_root(), "STDIN", play::Temp::Stdin, play::Temp::StdinDir);
    std::ofstream to(input_->ok() ? input_->path() : "/nonexistent", std::ios::binary);
    to << std::cin.rdbuf();
    to.close();
    if (!input_->ok() || !to) {
        std::fprintf(stderr, "pvplay: cannot keep standard input in %s\n", temp_root().c_str());
        return play::kExitNotPlayed;
    }
    return std::nullopt;
}

// What each file is; the ones that are neither WAV nor MIDI, or cannot be
// read, are said and left out.
std::optional<int> Pvplay::check_files() {
    for (const std::string& f : files_) {
        play::FileInfo info;
        if (!play::inspect(host_path(f), info, error_)) {
            std::fprintf(stderr, "pvplay: cannot play %s: %s\n", shown(f).c_str(), error_.c_str());
            continue;
        }
        std::error_code ec;
        if (!o_.render.empty() && o_.render != "-" && fs::equivalent(o_.render, host_path(f), ec)) {
            std::fprintf(stderr, "pvplay: --render %s would overwrite the file it plays\n", o_.render.c_str());
            return play::kExitUsage;
        }
        any_midi_ |= info.kind == play::FileKind::Midi;
        playable_.push_back(f);
    }
    return std::nullopt;
}

std::optional<int> Pvplay::load_synth() {
    if (!any_midi_) return std::nullopt;
    synth_ = std::make_unique<play::Synth>(o_.soundfont.empty() ? play::kDefaultSoundfont : o_.soundfont,
                                           play::kOutRate, gain_);
    if (!synth_->ok()) {
        std::fprintf(stderr, "pvplay: %s\n", synth_->error().c_str());
        return play::kExitNoOutput;
    }
    setup_.synth = synth_.get();
    return std::nullopt;
}

// Each player takes its file, silently, before anything plays.
int Pvplay::check_players() {
    int status = play::kExitPlayed;
    for (const std::string& f : playable_) {
        setup_.file = host_path(f);
        setup_.shown = shown(f);
        play::PlayResult r = play::check_file(setup_);
        if (r.outcome == play::Outcome::Played) continue;
        say_line(o_.render == "-" ? stderr : stdout, r.said);
        report(setup_.shown, r);
        status = std::max(status, exit_code_of(r.outcome));
    }
    return status;
}

std::optional<int> Pvplay::open_output() { return o_.render.empty() ? open_device() : open_render(); }

// The render goes into a temporary file beside OUT.wav, which takes its
// place only once every file played; standard output gets it then, too.
std::optional<int> Pvplay::open_render() {
    std::string folder = o_.render == "-" ? temp_root() : fs::absolute(o_.render).parent_path().string();
    render_temp_ = std::make_unique<TempFile>(folder, "render.wav", play::Temp::Render, play::Temp::RenderDir);
    if (render_temp_->ok()) writer_ = std::make_unique<play::WavWriter>(render_temp_->path(), play::kOutRate, 2);
    if (!writer_ || !writer_->ok()) {
        std::fprintf(stderr, "pvplay: cannot write %s\n", o_.render == "-" ? "a temporary file" : o_.render.c_str());
        return play::kExitNoOutput;
    }
    setup_.sink = [this](const int16_t* f, size_t n) { writer_->write(f, n); };
    setup_.text_to_stderr = o_.render == "-";
    return std::nullopt;
}

std::optional<int> Pvplay::open_device() {
    device_ = std::make_unique<play::SdlOutput>();
    if (!device_->ok()) {
        std::fprintf(stderr,
                     "pvplay: no sound device (%s)\n"
                     "pvplay: --render OUT.wav writes the sound to a file instead, and with\n"
                     "pvplay: SDL_AUDIODRIVER=dummy (silent) or SDL_AUDIODRIVER=disk it plays without a device\n",
                     device_->error().c_str());
        return play::kExitNoOutput;
    }
    setup_.sink = [this](const int16_t* f, size_t n) { device_->queue(f, n); };
    setup_.device = device_.get();
    terminal_ = std::make_unique<play::RawTerminal>();
    if (terminal_->active()) setup_.terminal = terminal_.get();
    return std::nullopt;
}

int Pvplay::play_all() {
    int status = play::kExitPlayed;
    for (const std::string& f : playable_) {
        setup_.file = host_path(f);
        setup_.shown = shown(f);
        if (playable_.size() > 1) std::fprintf(stderr, "pvplay: %s\n", setup_.shown.c_str());
        play::PlayResult r = play::play_file(setup_);
        if (r.outcome == play::Outcome::Interrupted) {
            std::fprintf(stderr, "pvplay: interrupted\n");
            return play::kExitInterrupted;
        }
        if (r.outcome != play::Outcome::Played) {
            report(setup_.shown, r);
            status = std::max(status, exit_code_of(r.outcome));
            // A render is all or nothing.
            if (writer_) break;
        }
    }
    return status;
}

// A render that played whole takes OUT.wav's place, or goes to standard output.
int Pvplay::deliver_render(int status) {
    if (!writer_) return status;
    bool written = writer_->close();
    if (status != play::kExitPlayed) {
        std::fprintf(stderr, "pvplay: %s not written\n", o_.render == "-" ? "no sound" : o_.render.c_str());
        return status;
    }
    std::error_code ec;
    if (written && o_.render == "-") written = copy_to_stdout(render_temp_->path());
    else if (written) fs::rename(render_temp_->path(), o_.render, ec), written = !ec;
    if (!written) {
        std::fprintf(stderr, "pvplay: writing %s failed\n", o_.render == "-" ? "standard output" : o_.render.c_str());
        return play::kExitNoOutput;
    }
    return play::kExitPlayed;
}

}  // namespace

int main(int argc, char** argv) {
    Pvplay pvplay;
    return pvplay.run(argc, argv);
}
