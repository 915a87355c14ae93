// pvplay: plays WAV and MIDI files on Linux through the real DOS players
// running in the PC simulator, live through the sound device or rendered
// into a sound file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "audio_out.h"
#include "input_file.h"
#include "options.h"
#include "progress.h"
#include "render_target.h"
#include "sdl_output.h"
#include "session.h"
#include "shell_text.h"
#include "synth.h"
#include "temp_folder.h"
#include "terminal.h"
#include "voice.h"

namespace fs = std::filesystem;

namespace {

// The players are built next to the folder this program is in (build/ and
// build/play/pvplay).
std::string default_com_dir() {
    // The link leads to the running program itself, so the current folder does not matter. Two
    // steps up from build/play/pvplay is build; either player found there settles it, and
    // otherwise the folder set at build time is used.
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
    // A folder that is missing or cannot be opened sets ec and gives no entries, so the caller
    // sees an empty list instead of an exception.
    for (auto& e : fs::directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().string();
        // Lower case for the comparison only: "A.WAV" is listed too, under its own name.
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && (ext == ".wav" || ext == ".mid")) out.push_back(e.path().string());
    }
    // A directory gives its entries in no particular order; sorting makes the playing order the
    // same on each run.
    std::sort(out.begin(), out.end());
    return out;
}

void say_line(FILE* to, const std::string& text) {
    if (text.empty()) return;
    std::fputs(text.c_str(), to);
    // Ends the line only when the text has not done so. The flush keeps it in its place among what
    // goes to the other stream.
    if (text.back() != '\n') std::fputc('\n', to);
    std::fflush(to);
}

void report(const std::string& shown, const play::PlayResult& r) {
    std::fprintf(stderr, "pvplay: cannot play %s: %s\n", shown.c_str(), r.why.c_str());
    if (!r.convert.empty()) std::fprintf(stderr, "pvplay: this makes it playable: %s\n", r.convert.c_str());
}

// Callers keep the highest code over several files with std::max, so the numbers also rank the
// outcomes: a simulator failure (4) outweighs a refused file (1).
int exit_code_of(play::Outcome o) {
    switch (o) {
    case play::Outcome::Played: return play::kExitPlayed;
    case play::Outcome::NotPlayed: return play::kExitNotPlayed;
    case play::Outcome::Broken: return play::kExitSimulator;
    case play::Outcome::Interrupted: return play::kExitInterrupted;
    case play::Outcome::OutputFailed: return play::kExitNoOutput;
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new outcome is not handled.
    return play::kExitNotPlayed;
}

// The player programs the files need, readable, before any runs.
bool check_program(const std::string& com_dir, const char* name, std::string& error) {
    std::string path = com_dir + "/" + name;
    // Opening tests existence and read permission in one go. Nothing is read, and the descriptor
    // is closed again at once.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot run ") + name + ": " + play::shown_name(path) + ": " + std::strerror(errno) +
                " (--com-dir names the folder that holds PVWAV.COM and PVMIDI.COM)";
        return false;
    }
    ::close(fd);
    return true;
}

bool check_readable(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    // Opening a folder read-only succeeds, so it has to be told apart here. EISDIR supplies the
    // message, as errno holds no error in this case.
    bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (dir) error = std::strerror(EISDIR);
    return !dir;
}

// A WAV stream's length, when nothing can change it: WAV files only, no
// keys. Each file's sound starts about 20 ms into its run, so each is given
// a quarter of a second more, and the stream is padded with silence to the
// length its header says.
constexpr double kStreamLeadS = 0.25;

std::optional<uint64_t> known_frames(const std::vector<play::InputFile>& files, const play::Options& o) {
    // Scripted keys could pause or stop a file, and a MIDI file's end is not known beforehand;
    // either leaves the total unknown.
    if (!o.keys.empty()) return std::nullopt;
    double s = 0;
    for (const auto& f : files) {
        if (f.info.kind != play::FileKind::Wav) return std::nullopt;
        double len = f.info.length_s + kStreamLeadS;
        // The limit applies after the lead is added. Files of 2 s and 3 s give 2.25 + 3.25 = 5.5
        // s, or 242550 frames at 44100 Hz; with --max-length 2 they give 2 + 2 = 4 s, or 176400
        // frames.
        s += o.max_length_s > 0 ? std::min(len, o.max_length_s) : len;
    }
    return static_cast<uint64_t>(std::ceil(s * play::kOutRate));
}

// The text names what the user typed escaped (shell_text.h).
int usage_error(const std::string& text) {
    std::fprintf(stderr, "pvplay: %s\n", text.c_str());
    return play::kExitUsage;
}

// pvplay from its command line to its exit code, in the order the steps
// come: each returns an exit code when pvplay ends there. What is checked
// before anything plays: the output, the soundfont, every file, the
// programs, then each file with its player.
class Pvplay {
public:
    // An empty optional from a step means go on; a value is the exit code to end with.
    int run(int argc, char** argv);

private:
    std::optional<int> read_command_line(int argc, char** argv);
    std::optional<int> choose_files();
    std::optional<int> choose_output_type();
    std::optional<int> open_target();
    std::optional<int> check_soundfont_file();
    std::optional<int> check_files(int& status);
    std::optional<int> check_programs();
    std::optional<int> load_synth();
    int check_players();
    std::optional<int> open_output();
    std::optional<int> open_render();
    std::optional<int> open_device();
    int play_all();
    int deliver_render(int status);
    void use(const play::InputFile& in);
    bool rendering() const { return !o_.render.empty(); }
    // A render kept whole only: what ends it early leaves an earlier OUT.
    std::string not_written() const {
        return rendering() && !target_.streams() ? "; " + out_shown_ + " not written" : "";
    }

    play::Options o_;
    std::string error_;
    // One setup serves all the runs. It holds bare pointers to synth_, device_ and terminal_, and
    // its callbacks capture this, so those objects have to stay, and this one must not move, while
    // a file is checked or played.
    play::SessionSetup setup_;
    double gain_ = play::kDefaultGain;
    std::vector<std::string> files_;
    play::AudioType type_ = play::AudioType::Wav;
    std::string out_shown_;
    play::RenderTarget target_;
    // Has to last until the last file has played, since an InputFile's host may name a temporary
    // file made in this folder.
    std::unique_ptr<play::TempFolder> input_temps_;
    bool any_midi_ = false, any_wav_ = false;
    // The files that passed check_files(), in the order they were given.
    std::vector<play::InputFile> playable_;
    std::unique_ptr<play::Synth> synth_;
    // Null in live playing; play_all() and deliver_render() take it as the sign of a render.
    std::unique_ptr<play::AudioWriter> writer_;
    // Set by the sink at the first failed write and never cleared; the session reads it through
    // setup_.output_failed.
    bool write_failed_ = false;
    std::unique_ptr<play::SdlOutput> device_;
    std::unique_ptr<play::RawTerminal> terminal_;
};

int Pvplay::run(int argc, char** argv) {
    if (auto done = read_command_line(argc, argv)) return *done;
    if (auto done = choose_files()) return *done;
    if (auto done = choose_output_type()) return *done;
    // Set up before OUT is opened and the temporary folder is made. The hook wipes a progress line
    // still on the terminal, and it can run inside a signal handler, as it only tests a flag and
    // calls write().
    play::install_exit_signals();
    play::set_exit_hook(play::Progress::clear_on_signal);
    if (auto done = open_target()) return *done;
    if (auto done = check_soundfont_file()) return *done;
    int status = play::kExitPlayed;
    if (auto done = check_files(status)) return *done;
    if (auto done = check_programs()) return *done;
    if (auto done = load_synth()) return *done;
    // Runs even when check_files() has already left a file out, so that one start of pvplay names
    // the bad files of both checks.
    status = std::max(status, check_players());
    // One bad file keeps all of them from playing: with a good WAV and a text file, the text file
    // is reported, nothing sounds and the exit code is 1.
    if (status != play::kExitPlayed) return status;
    play::catch_interrupt();
    if (auto done = open_output()) return *done;
    status = play_all();
    // setup_.terminal still holds the old address after this, so no file may be played from here
    // on.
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
    // Has to come before the keys are parsed, as parse_keys() is given a path in this folder.
    setup_.com_dir = o_.com_dir.empty() ? default_com_dir() : o_.com_dir;
    setup_.quiet = o_.quiet;
    setup_.max_length_s = o_.max_length_s;
    // A negative gain marks an option not given; parse_options() accepts none below 0, so the two
    // cannot be confused.
    gain_ = o_.gain < 0 ? play::kDefaultGain : o_.gain;
    // The voice is scaled relative to the default: --gain 0.5 over the default 0.2 makes its
    // samples 2.5 times as large, and the default leaves them at 1.
    setup_.voice_gain = static_cast<float>(gain_ / play::kDefaultGain);
    if (!o_.keys.empty() && !play::parse_keys(o_.keys, setup_.com_dir + "/PVWAV.COM", setup_.keys, error_))
        return usage_error("--keys: " + play::shown_name(error_));
    return std::nullopt;
}

std::optional<int> Pvplay::choose_files() {
    files_ = o_.files;
    if (files_.empty()) {
        // The fallback name is relative to the current folder.
        files_ = example_files(o_.examples.empty() ? "examples" : o_.examples);
        if (files_.empty()) return usage_error("no file given and no examples found (pvplay --help)");
    }
    // Standard input can be read through only once, so a second "-" would find nothing left.
    if (std::count(files_.begin(), files_.end(), "-") > 1)
        return usage_error("- (standard input) can be given only once");
    if (std::count(files_.begin(), files_.end(), "-") && isatty(STDIN_FILENO))
        return usage_error("- reads the file from standard input, which is a terminal");
    // A WAV or other sound file is binary data, which would garble a terminal.
    if (o_.render == "-" && isatty(STDOUT_FILENO))
        return usage_error("--render - writes the sound to standard output, which is a terminal");
    return std::nullopt;
}

// OUT's type, from --type or its name. A folder is no file to write; what
// is written straight through (a FIFO, a device, standard output) is WAV
// unless its name says more.
std::optional<int> Pvplay::choose_output_type() {
    out_shown_ = o_.render == "-" ? "standard output" : play::shown_name(o_.render);
    if (!rendering()) {
        if (!o_.type.empty()) return usage_error("--type goes with --render OUT");
        return std::nullopt;
    }
    struct stat st;
    // stat() follows links, so a link to a FIFO or a folder counts as what it leads to. An OUT
    // that does not exist is no error here; it is a file still to be made.
    bool exists = o_.render != "-" && stat(o_.render.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "pvplay: cannot write %s: %s\n", out_shown_.c_str(), std::strerror(EISDIR));
        return play::kExitNoOutput;
    }
    bool streams = o_.render == "-" || (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
    // A link without an extension (/dev/stdout to a file) goes by the name
    // it leads to.
    std::string named = o_.render;
    if (!streams && fs::path(named).extension().empty()) named = play::RenderTarget::resolved(named);
    // Needs to know whether OUT streams, since a name without a known extension is accepted as WAV
    // only then.
    if (!play::audio_type_for(named, o_.type, streams, type_, error_)) return usage_error(error_);
    return std::nullopt;
}

std::optional<int> Pvplay::open_target() {
    if (!rendering()) return std::nullopt;
    // Done before any input is read, so an OUT that cannot be written is reported without waiting
    // for a long stream on standard input.
    if (!target_.open(o_.render, error_)) {
        std::fprintf(stderr, "pvplay: cannot write %s: %s\n", out_shown_.c_str(), error_.c_str());
        return play::kExitNoOutput;
    }
    // Asked of the opened target, not of the name, so it can only come after open().
    if (target_.streams() && !play::streams_well(type_))
        return usage_error("--render " + out_shown_ +
                           ": an AIFF file needs a file pvplay can seek in, not a pipe or a device (--type wav, flac "
                           "or ogg streams)");
    return std::nullopt;
}

// One given on the command line is checked even when no file needs it.
std::optional<int> Pvplay::check_soundfont_file() {
    // With no --soundfont there is nothing to check yet; the default one is tried in load_synth(),
    // and only when a MIDI file needs it.
    if (o_.soundfont.empty() || check_readable(o_.soundfont, error_)) return std::nullopt;
    std::fprintf(stderr, "pvplay: cannot open soundfont %s: %s\n", play::shown_name(o_.soundfont).c_str(),
                 error_.c_str());
    return play::kExitNoOutput;
}

// What each file is, read through once; the ones that are neither WAV nor
// MIDI, or cannot be read, are said and left out.
std::optional<int> Pvplay::check_files(int& status) {
    input_temps_ = std::make_unique<play::TempFolder>();
    for (const std::string& f : files_) {
        play::InputFile in;
        // Without a temporary folder prepare_input() is not called at all, and each file is
        // refused with the folder's error, which is put together below.
        bool ok = input_temps_->ok() && play::prepare_input(f, *input_temps_, in, error_);
        if (!ok) {
            if (!input_temps_->ok())
                error_ = "no temporary folder can be made in " + play::temp_root() + " (" + input_temps_->error() + ")";
            // The escaped name is still empty when prepare_input() did not run, so it is made here
            // from the argument.
            std::string shown = in.shown.empty() ? play::shown_name(f) : in.shown;
            std::fprintf(stderr, "pvplay: cannot play %s: %s\n", shown.c_str(), error_.c_str());
            status = play::kExitNotPlayed;
            continue;
        }
        std::error_code ec;
        // Compares the files themselves, not their names, so a link or another path to the same
        // file is caught too. An OUT that does not exist yet compares as different, and ec keeps
        // that from throwing. A stream is left out, as nothing is replaced there.
        if (rendering() && !target_.streams() && fs::equivalent(o_.render, in.host, ec))
            return usage_error("--render " + out_shown_ + " would overwrite the file it plays");
        any_midi_ |= in.info.kind == play::FileKind::Midi;
        any_wav_ |= in.info.kind == play::FileKind::Wav;
        // Moves the strings out of in, so this has to stay the last use of it.
        playable_.push_back(std::move(in));
    }
    return std::nullopt;
}

std::optional<int> Pvplay::check_programs() {
    // A missing PVMIDI.COM does not matter when only WAV files are left to play, and the other way
    // round.
    if ((any_wav_ && !check_program(setup_.com_dir, "PVWAV.COM", error_)) ||
        (any_midi_ && !check_program(setup_.com_dir, "PVMIDI.COM", error_))) {
        std::fprintf(stderr, "pvplay: %s\n", error_.c_str());
        return play::kExitNoOutput;
    }
    return std::nullopt;
}

std::optional<int> Pvplay::load_synth() {
    // Loading a soundfont is skipped for WAV files alone, and setup_.synth stays as it was.
    if (!any_midi_) return std::nullopt;
    synth_ = std::make_unique<play::Synth>(o_.soundfont.empty() ? play::kDefaultSoundfont : o_.soundfont,
                                           play::kOutRate, gain_, o_.cpu_cores);
    if (!synth_->ok()) {
        std::fprintf(stderr, "pvplay: %s\n", synth_->error().c_str());
        return play::kExitNoOutput;
    }
    setup_.synth = synth_.get();
    return std::nullopt;
}

// Changes only what differs from file to file; the sink, synthesizer, keys and limits in setup_
// carry over.
void Pvplay::use(const play::InputFile& in) {
    setup_.file = in.host;
    setup_.info = in.info;
    setup_.shown = in.shown;
    setup_.named = in.named;
}

// Each player takes its file, silently, before anything plays.
int Pvplay::check_players() {
    int status = play::kExitPlayed;
    for (const play::InputFile& in : playable_) {
        use(in);
        // The sink and the device are not set yet, as open_output() comes later, so this check has
        // nowhere to send sound.
        play::PlayResult r = play::check_file(setup_);
        if (r.outcome == play::Outcome::Played) continue;
        // Standard output carries the sound with --render -, so the player's own text must go to
        // standard error there.
        say_line(o_.render == "-" ? stderr : stdout, r.said);
        report(setup_.shown, r);
        status = std::max(status, exit_code_of(r.outcome));
    }
    return status;
}

std::optional<int> Pvplay::open_output() { return rendering() ? open_render() : open_device(); }

// The frames go to OUT's temporary beside it, or straight through; the
// first write that fails ends the run.
std::optional<int> Pvplay::open_render() {
    // What has been sent down a stream cannot be rewritten, so its length is handed over
    // beforehand when it can be known. A regular file needs no forecast.
    writer_ = play::open_writer(type_, target_.fd(), !target_.streams(), play::kOutRate,
                                target_.streams() ? known_frames(playable_, o_) : std::nullopt, error_);
    if (!writer_) {
        std::fprintf(stderr, "pvplay: cannot write %s: %s\n", out_shown_.c_str(), error_.c_str());
        return play::kExitNoOutput;
    }
    // The sink returns nothing, so a failure is remembered in write_failed_. Frames that come
    // after it are dropped without calling the writer again.
    setup_.sink = [this](const int16_t* f, size_t n) {
        if (!write_failed_ && !writer_->write(f, n)) write_failed_ = true;
    };
    setup_.output_failed = [this] { return write_failed_; };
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
    // Only an active terminal is passed on; otherwise the session is told of none.
    if (terminal_->active()) setup_.terminal = terminal_.get();
    return std::nullopt;
}

int Pvplay::play_all() {
    int status = play::kExitPlayed;
    for (const play::InputFile& in : playable_) {
        use(in);
        if (playable_.size() > 1) std::fprintf(stderr, "pvplay: %s\n", setup_.shown.c_str());
        play::PlayResult r = play::play_file(setup_);
        // An interrupt or a failed write ends the whole run at once, whatever files remain. Other
        // failures are only noted below, and live playing goes on with the next file.
        if (r.outcome == play::Outcome::Interrupted) {
            std::fprintf(stderr, "pvplay: interrupted%s\n", not_written().c_str());
            return play::kExitInterrupted;
        }
        if (r.outcome == play::Outcome::OutputFailed) {
            std::fprintf(stderr, "pvplay: writing %s failed: %s\n", out_shown_.c_str(), writer_->error().c_str());
            return play::kExitNoOutput;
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

// A render that played whole is finished and takes OUT's place.
int Pvplay::deliver_render(int status) {
    // Live playing has nothing to deliver, and an interrupt or a failed write has already been
    // reported by play_all().
    if (!writer_ || status == play::kExitInterrupted || write_failed_) return status;
    if (status != play::kExitPlayed) {
        // Not said of a stream, where part of the sound has already gone out.
        if (!target_.streams()) std::fprintf(stderr, "pvplay: %s not written\n", out_shown_.c_str());
        return status;
    }
    // Closing comes before commit(), because it can still fail; an incomplete file must not
    // replace an earlier OUT.
    if (!writer_->close()) {
        std::fprintf(stderr, "pvplay: writing %s failed: %s\n", out_shown_.c_str(), writer_->error().c_str());
        return play::kExitNoOutput;
    }
    if (!target_.commit(error_)) {
        std::fprintf(stderr, "pvplay: cannot write %s: %s\n", out_shown_.c_str(), error_.c_str());
        return play::kExitNoOutput;
    }
    return play::kExitPlayed;
}

}  // namespace

int main(int argc, char** argv) {
    Pvplay pvplay;
    // The steps return their exit codes instead of calling exit(), so the destructors of pvplay's
    // members still run, after the code is known and before the process ends.
    return pvplay.run(argc, argv);
}
