#include "options.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "shell_text.h"
#include "synth.h"

namespace play {

std::string version_text() { return std::string("pvplay ") + PV_VERSION + "\n"; }

std::string options_usage() {
    return std::string(
               "usage: pvplay [options] [--] [FILE ...]\n"
               "Plays RIFF WAVE files through PVWAV.COM and MIDI files through PVMIDI.COM, the\n"
               "real DOS programs running in the PC simulator with the card's driver. Each file\n"
               "goes to the player its content calls for, whatever its name; a RIFF-wrapped MIDI\n"
               "file (RMID) is unwrapped for PVMIDI. FILE - is standard input; a FIFO is read the\n"
               "same way. Several files play one after the other; with --render they go into one\n"
               "file, in order. The output, the soundfont, the programs and every file are\n"
               "checked before the first one plays.\n"
               "\n"
               "Options (a value also as --option=value):\n"
               "  --render OUT, -F OUT  write the sound (44.1 kHz 16-bit stereo) instead of\n"
               "                      playing it, as fast as the machine allows. OUT appears\n"
               "                      only when every file played, and an earlier OUT stays\n"
               "                      until then; - (standard output), a FIFO or a device is\n"
               "                      written as the sound comes\n"
               "  --type T, -T T      OUT's type: wav, flac, ogg (or oga) or aiff (default: by\n"
               "                      OUT's extension; WAV for -, a FIFO or a device)\n"
               "  --gain G, -g G      loudness on the synthesizer's scale, 0 to 10 (default 0.2):\n"
               "                      the synthesizer's gain, and the digital voice's at G/0.2;\n"
               "                      a limiter keeps louder peaks from clipping\n"
               "  --cpu-cores N       the synthesizer renders on N threads, 1 to 256 (default 1)\n"
               "  --max-length L      play each file for at most L (seconds, or M:SS), faded out\n"
               "                      at the end; without it a MIDI file ends once it has been\n"
               "                      silent for 10 s\n"
               "  --soundfont SF2     the soundfont for MIDI (default ") +
           kDefaultSoundfont +
           ")\n"
           "  --keys \"MS:KEY ...\" key presses at virtual times, as the simulator's --keys\n"
           "                      (e.g. \"1500:, 3000:esc\"; KEY also esc, space, enter, break,\n"
           "                      up, down, left, right, f1 to f12: pcsim --help lists them)\n"
           "  -q, --quiet         no patch lines and no progress line\n"
           "  --examples DIR      with no FILE, play every .wav and .mid in DIR\n"
           "  --com-dir DIR       where PVWAV.COM and PVMIDI.COM are (default: the build)\n"
           "  --help, --version\n"
           "  --                  ends the options: every argument after it is a FILE\n"
           "\n"
           "Keys while playing (live): a WAV file: Esc stop, P pause and resume, \",\" \".\"\n"
           "volume down and up, \"<\" \">\" pan left and right; Ctrl-C is ignored, as on DOS,\n"
           "and a second Ctrl-C ends pvplay. A MIDI file: any key or Ctrl-C stops it.\n"
           "Arrows, Home, End, PgUp, PgDn, Ins, Del and F1 to F12 (with Shift, Ctrl or Alt)\n"
           "reach the player as the PC's extended keys, as on DOS: they stop a MIDI file,\n"
           "and PVWAV ignores them. Ctrl-Z suspends pvplay, as it does any program. In a\n"
           "render, a Ctrl-C in a MIDI file ends pvplay and OUT is not written.\n"
           "\n"
           "Exit codes:\n"
           "  0    every file played (to its end, or until a key stopped it)\n"
           "  1    a file was not played: the player refused it or found it corrupt, or it\n"
           "       cannot be read, or it is neither a WAV nor a MIDI file (a line says why)\n"
           "  2    the command line is wrong\n"
           "  3    the sound has nowhere to go or nothing to play it with: no sound device,\n"
           "       OUT cannot be written (or a write to it failed), the soundfont cannot be\n"
           "       loaded, or PVWAV.COM or PVMIDI.COM cannot be read\n"
           "  4    the DOS program did not end in the simulator (a fault or the time limit)\n"
           "  130  Ctrl-C ended pvplay: a second one, or one in a MIDI render\n"
           "  141  standard output was a pipe that closed (pvplay ends as on SIGPIPE)\n"
           "\n"
           "Without a sound device, --render writes a file instead; SDL_AUDIODRIVER=dummy\n"
           "(silent) or SDL_AUDIODRIVER=disk (raw 16-bit stereo samples into the file\n"
           "SDL_DISKAUDIOFILE, by default sdlaudio.raw in the current folder) plays live\n"
           "without one.\n";
}

namespace {

// "90", "1.5", "2:30" or "1:02:03.5" as seconds; false when it is none of them.
bool parse_length(const std::string& text, double& seconds) {
    seconds = 0;
    size_t from = 0;
    for (int part = 0; part < 3; ++part) {
        size_t colon = text.find(':', from);
        std::string piece = text.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        char* end = nullptr;
        double v = std::strtod(piece.c_str(), &end);
        if (piece.empty() || *end || !(v >= 0) || (colon != std::string::npos && piece.find('.') != std::string::npos))
            return false;
        seconds = seconds * 60 + v;
        if (colon == std::string::npos) return seconds > 0 && seconds < 1e7;
        from = colon + 1;
    }
    return false;
}

}  // namespace

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
    bool files_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (files_only || a == "-" || a.empty() || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            files_only = true;
            continue;
        }
        // --name=value, as well as --name value.
        std::string inline_value;
        bool has_inline = false;
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            inline_value = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
            has_inline = true;
        }
        auto value = [&](std::string& into, const char* what) {
            if (has_inline) into = inline_value;
            else if (i + 1 < argc) into = argv[++i];
            else {
                error = shown_name(a) + " needs " + what;
                return false;
            }
            if (into.empty() && std::strcmp(what, "a value") != 0) {
                error = shown_name(a) + " needs " + what + ", not an empty one";
                return false;
            }
            return true;
        };
        auto flag = [&]() {
            if (!has_inline) return true;
            error = shown_name(a) + " takes no value";
            return false;
        };
        if (a == "--render" || a == "-F") {
            if (!value(o.render, "a file name (- for standard output)")) return false;
        } else if (a == "--type" || a == "-T") {
            if (!value(o.type, "a file type (wav, flac, ogg or aiff)")) return false;
        } else if (a == "--keys") {
            if (!value(o.keys, "a value")) return false;
        } else if (a == "--soundfont") {
            if (!value(o.soundfont, "a soundfont file")) return false;
        } else if (a == "--examples") {
            if (!value(o.examples, "a folder")) return false;
        } else if (a == "--com-dir") {
            if (!value(o.com_dir, "a folder")) return false;
        } else if (a == "--gain" || a == "-g") {
            std::string g;
            if (!value(g, "a number from 0 to 10")) return false;
            char* end = nullptr;
            o.gain = std::strtod(g.c_str(), &end);
            if (*end || !(o.gain >= 0 && o.gain <= 10)) {
                error = a + " " + shown_name(g) + ": give a number from 0 to 10";
                return false;
            }
        } else if (a == "--cpu-cores") {
            std::string n;
            if (!value(n, "a number of threads from 1 to 256")) return false;
            char* end = nullptr;
            long cores = std::strtol(n.c_str(), &end, 10);
            if (n.empty() || *end || cores < 1 || cores > 256) {
                error = a + " " + shown_name(n) + ": give a whole number from 1 to 256";
                return false;
            }
            o.cpu_cores = static_cast<int>(cores);
        } else if (a == "--max-length") {
            std::string l;
            if (!value(l, "a length (seconds, or M:SS)")) return false;
            if (!parse_length(l, o.max_length_s)) {
                error =
                    "--max-length " + shown_name(l) + ": give a length above 0, in seconds (90, 1.5) or as M:SS (2:30)";
                return false;
            }
        } else if (a == "-q" || a == "--quiet") {
            if (!flag()) return false;
            o.quiet = true;
        } else if (a == "-h" || a == "--help") {
            if (!flag()) return false;
            o.help = true;
        } else if (a == "--version") {
            if (!flag()) return false;
            o.version = true;
        } else {
            error = "unknown option " + shown_name(a);
            // A file whose name starts with "-" goes after "--".
            if (access(argv[i], F_OK) == 0) {
                std::string name = shown_name(argv[i]);
                error += " (for the file " + name + ", put -- before it: pvplay -- " + name + ")";
            }
            return false;
        }
    }
    return true;
}

bool parse_keys(const std::string& spec, const std::string& program, std::vector<pcsim::KeyPress>& keys,
                std::string& error) {
    std::vector<std::string> args = {"pcsim", "--keys", spec, program};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    pcsim::Config cfg;
    std::string trace;
    if (!pcsim::parse_args(static_cast<int>(argv.size()), argv.data(), cfg, trace, error)) {
        error +=
            "; the syntax is blank-separated MS:KEY items, a virtual time in milliseconds and a key: one "
            "character, or esc, space, enter, break, up, down, left, right, home, end, pgup, pgdn, ins, del, "
            "f1 to f12 (e.g. --keys \"1500:p 3000:esc\")";
        return false;
    }
    keys = cfg.keys;
    return true;
}

}  // namespace play
