// pvplay: plays WAV and MIDI files on Linux through the real DOS players
// running in the PC simulator, live through the sound device or rendered
// into a WAV file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "options.h"
#include "sdl_output.h"
#include "session.h"
#include "terminal.h"
#include "voice.h"
#include "wav_writer.h"

namespace fs = std::filesystem;

namespace {

// The players are built next to the folder this program is in (build/ and
// build/sim/pvplay).
std::string default_com_dir() {
    // The link names the running binary, so the result does not depend on the current directory.
    // Two parents up, build/sim/pvplay gives build.
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path dir = self.parent_path().parent_path();
        // One of the two players is enough to accept the folder.
        if (fs::exists(dir / "PVWAV.COM") || fs::exists(dir / "PVMIDI.COM")) return dir.string();
    }
    return PV_BUILD_DIR;
}

std::vector<std::string> example_files(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With ec given, a folder that can't be opened yields an empty range instead of an exception,
    // and main reports that no examples were found.
    for (auto& e : fs::directory_iterator(dir, ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (e.is_regular_file() && (ext == ".wav" || ext == ".mid")) out.push_back(e.path().string());
    }
    // Directory order is unspecified; sorting gives the same playing order each time.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Returns 0 when all went well, 2 for a usage, setup or playback failure, 130 after an interrupt,
// and otherwise the last nonzero exit code of a DOS program.
int main(int argc, char** argv) {
    play::Options o;
    std::string error;
    if (!play::parse_options(argc, argv, o, error)) {
        std::fprintf(stderr, "pvplay: %s\n%s", error.c_str(), play::options_usage().c_str());
        return 2;
    }
    if (o.help) {
        std::fputs(play::options_usage().c_str(), stdout);
        return 0;
    }
    play::SessionSetup setup;
    setup.com_dir = o.com_dir.empty() ? default_com_dir() : o.com_dir;
    setup.soundfont = o.soundfont;
    // The player's name is there only to satisfy the parser. The same keys are then used for each
    // file, MIDI files included.
    if (!o.keys.empty() && !play::parse_keys(o.keys, setup.com_dir + "/PVWAV.COM", setup.keys, error)) {
        std::fprintf(stderr, "pvplay: --keys: %s\n", error.c_str());
        return 2;
    }
    std::vector<std::string> files = o.files;
    if (files.empty()) {
        files = example_files(o.examples.empty() ? "examples" : o.examples);
        if (files.empty()) {
            std::fprintf(stderr, "pvplay: no file given and no examples found\n");
            return 2;
        }
    }

    // Say what is wrong with a file before anything opens the sound device.
    namespace fs = std::filesystem;
    // All files are checked before the first one plays, so a bad last file stops the run at once.
    for (const std::string& f : files) {
        play::FileInfo info;
        if (!play::inspect(f, info, error)) {
            std::fprintf(stderr, "pvplay: %s\n", error.c_str());
            return 2;
        }
        std::error_code ec;
        // Compares the files themselves, not the spelling of the paths, so a link to the input is
        // caught too. If the output doesn't exist yet the call returns false, and there is nothing
        // to overwrite.
        if (!o.render.empty() && fs::equivalent(o.render, f, ec)) {
            std::fprintf(stderr, "pvplay: --render %s would overwrite the file it plays\n", o.render.c_str());
            return 2;
        }
    }
    // Comes before the terminal goes raw, so a signal that ends the process from then on finds the
    // handler that restores it.
    play::install_exit_signals();
    play::catch_interrupt();

    // The sinks capture these by reference and setup keeps plain pointers to them, so they must
    // outlive the playing loop.
    std::unique_ptr<play::WavWriter> writer;
    std::unique_ptr<play::SdlOutput> device;
    std::unique_ptr<play::RawTerminal> terminal;
    if (!o.render.empty()) {
        // One writer serves the whole list, so several files end up one after another in a single
        // WAV.
        writer = std::make_unique<play::WavWriter>(o.render, play::kOutRate, 2);
        if (!writer->ok()) {
            std::fprintf(stderr, "pvplay: cannot write %s\n", o.render.c_str());
            return 2;
        }
        setup.sink = [&](const int16_t* f, size_t n) { writer->write(f, n); };
    } else {
        device = std::make_unique<play::SdlOutput>();
        if (!device->ok()) {
            std::fprintf(stderr, "pvplay: no sound device (%s); --render OUT.wav writes the sound to a file\n",
                         device->error().c_str());
            return 2;
        }
        setup.sink = [&](const int16_t* f, size_t n) { device->queue(f, n); };
        setup.device = device.get();
        terminal = std::make_unique<play::RawTerminal>();
        // Stays null when standard input is not a terminal, and the run then has no live keys.
        if (terminal->active()) setup.terminal = terminal.get();
    }

    int status = 0;
    for (const std::string& f : files) {
        if (files.size() > 1) std::fprintf(stderr, "pvplay: %s\n", f.c_str());
        setup.file = f;
        int code = play::play_file(setup);
        if (code == play::kInterrupted) {
            // 128 plus the number of SIGINT, the shell's convention for an interrupted program.
            status = 130;
            break;
        }
        // A positive code is kept while the next file still plays, so codes 0, 3, 0 end as 3. A
        // negative one becomes 2 and ends the loop.
        if (code != 0) status = code < 0 ? 2 : code;
        if (code < 0) break;
    }
    // Puts the terminal back to its normal mode before the last message and the exit.
    terminal.reset();
    // The result of close() is checked because a write error may show only there; it replaces
    // whatever status the files gave.
    if (writer && !writer->close()) {
        std::fprintf(stderr, "pvplay: writing %s failed\n", o.render.c_str());
        return 2;
    }
    return status;
}
