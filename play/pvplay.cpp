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

}  // namespace

int main(int argc, char** argv) {
    play::Options o;
    std::string error;
    if (!play::parse_options(argc, argv, o, error)) {
        std::fprintf(stderr, "pvplay: %s (pvplay --help lists the options)\n", error.c_str());
        return play::kExitUsage;
    }
    if (o.help) {
        std::fputs(play::options_usage().c_str(), stdout);
        return play::kExitPlayed;
    }
    if (o.version) {
        std::fputs(play::version_text().c_str(), stdout);
        return play::kExitPlayed;
    }
    play::SessionSetup setup;
    setup.com_dir = o.com_dir.empty() ? default_com_dir() : o.com_dir;
    double gain = o.gain < 0 ? play::kDefaultGain : o.gain;
    setup.voice_gain = static_cast<float>(gain / play::kDefaultGain);
    if (!o.keys.empty() && !play::parse_keys(o.keys, setup.com_dir + "/PVWAV.COM", setup.keys, error)) {
        std::fprintf(stderr, "pvplay: --keys: %s\n", error.c_str());
        return play::kExitUsage;
    }
    std::vector<std::string> files = o.files;
    if (files.empty()) {
        files = example_files(o.examples.empty() ? "examples" : o.examples);
        if (files.empty()) {
            std::fprintf(stderr, "pvplay: no file given and no examples found (pvplay --help)\n");
            return play::kExitUsage;
        }
    }
    if (std::count(files.begin(), files.end(), "-") > 1) {
        std::fprintf(stderr, "pvplay: - (standard input) can be given only once\n");
        return play::kExitUsage;
    }
    if (std::count(files.begin(), files.end(), "-") && isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "pvplay: - reads the file from standard input, which is a terminal\n");
        return play::kExitUsage;
    }
    if (o.render == "-" && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "pvplay: --render - writes a WAV file to standard output, which is a terminal\n");
        return play::kExitUsage;
    }
    play::install_exit_signals();
    play::set_exit_hook(play::Progress::clear_on_signal);

    // Standard input is read whole into a file of its own first: the DOS
    // program opens, reads and seeks a file.
    std::unique_ptr<TempFile> input;
    if (std::find(files.begin(), files.end(), "-") != files.end()) {
        input = std::make_unique<TempFile>(temp_root(), "STDIN", play::Temp::Stdin, play::Temp::StdinDir);
        std::ofstream to(input->ok() ? input->path() : "/nonexistent", std::ios::binary);
        to << std::cin.rdbuf();
        to.close();
        if (!input->ok() || !to) {
            std::fprintf(stderr, "pvplay: cannot keep standard input in %s\n", temp_root().c_str());
            return play::kExitNotPlayed;
        }
    }
    auto host_path = [&](const std::string& f) { return f == "-" ? input->path() : f; };
    auto shown = [](const std::string& f) { return f == "-" ? std::string("standard input") : f; };

    // Every file, and the soundfont, is checked before the first one plays.
    int status = play::kExitPlayed;
    bool any_midi = false;
    std::vector<std::string> playable;
    for (const std::string& f : files) {
        play::FileInfo info;
        if (!play::inspect(host_path(f), info, error)) {
            std::fprintf(stderr, "pvplay: cannot play %s: %s\n", shown(f).c_str(), error.c_str());
            status = play::kExitNotPlayed;
            continue;
        }
        std::error_code ec;
        if (!o.render.empty() && o.render != "-" && fs::equivalent(o.render, host_path(f), ec)) {
            std::fprintf(stderr, "pvplay: --render %s would overwrite the file it plays\n", o.render.c_str());
            return play::kExitUsage;
        }
        any_midi |= info.kind == play::FileKind::Midi;
        playable.push_back(f);
    }
    std::unique_ptr<play::Synth> synth;
    if (any_midi) {
        synth = std::make_unique<play::Synth>(o.soundfont.empty() ? play::kDefaultSoundfont : o.soundfont,
                                              play::kOutRate, gain);
        if (!synth->ok()) {
            std::fprintf(stderr, "pvplay: %s\n", synth->error().c_str());
            return play::kExitNoOutput;
        }
        setup.synth = synth.get();
    }
    for (const std::string& f : playable) {
        setup.file = host_path(f);
        setup.shown = shown(f);
        play::PlayResult r = play::check_file(setup);
        if (r.outcome == play::Outcome::Played) continue;
        say_line(o.render == "-" ? stderr : stdout, r.said);
        report(setup.shown, r);
        status = std::max(status, exit_code_of(r.outcome));
    }
    if (status != play::kExitPlayed) return status;
    play::catch_interrupt();

    std::unique_ptr<TempFile> render_temp;
    std::unique_ptr<play::WavWriter> writer;
    std::unique_ptr<play::SdlOutput> device;
    std::unique_ptr<play::RawTerminal> terminal;
    if (!o.render.empty()) {
        // The render goes into a temporary file beside OUT.wav, which takes
        // its place only once every file played; standard output gets it
        // then, too.
        std::string folder = o.render == "-" ? temp_root() : fs::absolute(o.render).parent_path().string();
        render_temp = std::make_unique<TempFile>(folder, "render.wav", play::Temp::Render, play::Temp::RenderDir);
        if (render_temp->ok()) writer = std::make_unique<play::WavWriter>(render_temp->path(), play::kOutRate, 2);
        if (!writer || !writer->ok()) {
            std::fprintf(stderr, "pvplay: cannot write %s\n", o.render == "-" ? "a temporary file" : o.render.c_str());
            return play::kExitNoOutput;
        }
        setup.sink = [&](const int16_t* f, size_t n) { writer->write(f, n); };
        setup.text_to_stderr = o.render == "-";
    } else {
        device = std::make_unique<play::SdlOutput>();
        if (!device->ok()) {
            std::fprintf(stderr,
                         "pvplay: no sound device (%s)\n"
                         "pvplay: --render OUT.wav writes the sound to a file instead, and with\n"
                         "pvplay: SDL_AUDIODRIVER=dummy (silent) or SDL_AUDIODRIVER=disk it plays without a device\n",
                         device->error().c_str());
            return play::kExitNoOutput;
        }
        setup.sink = [&](const int16_t* f, size_t n) { device->queue(f, n); };
        setup.device = device.get();
        terminal = std::make_unique<play::RawTerminal>();
        if (terminal->active()) setup.terminal = terminal.get();
    }

    for (const std::string& f : playable) {
        setup.file = host_path(f);
        setup.shown = shown(f);
        if (playable.size() > 1) std::fprintf(stderr, "pvplay: %s\n", setup.shown.c_str());
        play::PlayResult r = play::play_file(setup);
        if (r.outcome == play::Outcome::Interrupted) {
            std::fprintf(stderr, "pvplay: interrupted\n");
            status = play::kExitInterrupted;
            break;
        }
        if (r.outcome != play::Outcome::Played) {
            report(setup.shown, r);
            status = std::max(status, exit_code_of(r.outcome));
            // A render is all or nothing.
            if (writer) break;
        }
    }
    terminal.reset();
    if (writer) {
        bool written = writer->close();
        if (status != play::kExitPlayed) {
            std::fprintf(stderr, "pvplay: %s not written\n", o.render == "-" ? "no sound" : o.render.c_str());
            return status;
        }
        std::error_code ec;
        if (written && o.render == "-") written = copy_to_stdout(render_temp->path());
        else if (written) fs::rename(render_temp->path(), o.render, ec), written = !ec;
        if (!written) {
            std::fprintf(stderr, "pvplay: writing %s failed\n", o.render == "-" ? "standard output" : o.render.c_str());
            return play::kExitNoOutput;
        }
    }
    return status;
}
