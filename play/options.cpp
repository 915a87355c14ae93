#include "options.h"

#include <cstdlib>
#include <cstring>

#include "synth.h"

namespace play {

std::string version_text() { return std::string("pvplay ") + PV_VERSION + "\n"; }

std::string options_usage() {
    return std::string(
               "usage: pvplay [options] [--] [FILE ...]\n"
               "Plays RIFF WAVE files through PVWAV.COM and MIDI files through PVMIDI.COM, the\n"
               "real DOS programs running in the PC simulator with the card's driver. Each file\n"
               "goes to the player its content calls for, whatever its name. FILE - is standard\n"
               "input. Several files play one after the other; with --render they go into one\n"
               "WAV file, in order. Every file (and the soundfont) is checked before the first\n"
               "one plays.\n"
               "\n"
               "Options:\n"
               "  --render OUT.wav    write the sound (44.1 kHz 16-bit stereo) instead of playing\n"
               "                      it; OUT.wav appears only when every file played; - writes\n"
               "                      it to standard output\n"
               "  --gain G            loudness on the synthesizer's scale, 0 to 10 (default 0.2):\n"
               "                      the synthesizer's gain, and the digital voice's at G/0.2;\n"
               "                      a limiter keeps louder peaks from clipping\n"
               "  --soundfont SF2     the soundfont for MIDI (default ") +
           kDefaultSoundfont +
           ")\n"
           "  --keys \"MS:KEY ...\" key presses at virtual times, as the simulator's --keys\n"
           "                      (e.g. \"1500:, 3000:esc\"; KEY also esc, space, enter, break,\n"
           "                      up, down, left, right, f1 to f12: pcsim --help lists them)\n"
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
           "and PVWAV ignores them.\n"
           "\n"
           "Exit codes:\n"
           "  0    every file played (to its end, or until a key stopped it)\n"
           "  1    a file was not played: the player refused it or found it corrupt, or it\n"
           "       cannot be read, or it is neither a WAV nor a MIDI file (a line says why)\n"
           "  2    the command line is wrong\n"
           "  3    the sound has nowhere to go: no sound device, OUT.wav cannot be written,\n"
           "       or the soundfont cannot be loaded\n"
           "  4    the DOS program did not end in the simulator (a fault or the time limit)\n"
           "  130  a second Ctrl-C ended pvplay\n"
           "\n"
           "Without a sound device, --render writes a file instead; SDL_AUDIODRIVER=dummy\n"
           "(silent) or SDL_AUDIODRIVER=disk (into the file SDL_DISKAUDIOFILE) plays live\n"
           "without one.\n";
}

bool parse_options(int argc, char** argv, Options& o, std::string& error) {
    bool files_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (files_only || a == "-" || a.empty() || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "--") files_only = true;
        else if (a == "--render") {
            if (!value(o.render)) return false;
        } else if (a == "--keys") {
            if (!value(o.keys)) return false;
        } else if (a == "--soundfont") {
            if (!value(o.soundfont)) return false;
        } else if (a == "--examples") {
            if (!value(o.examples)) return false;
        } else if (a == "--com-dir") {
            if (!value(o.com_dir)) return false;
        } else if (a == "--gain") {
            std::string g;
            if (!value(g)) return false;
            char* end = nullptr;
            o.gain = std::strtod(g.c_str(), &end);
            if (g.empty() || *end || !(o.gain >= 0 && o.gain <= 10)) {
                error = "--gain " + g + ": give a number from 0 to 10";
                return false;
            }
        } else if (a == "-h" || a == "--help") o.help = true;
        else if (a == "--version") o.version = true;
        else {
            error = "unknown option " + a;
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
    if (!pcsim::parse_args(static_cast<int>(argv.size()), argv.data(), cfg, trace, error)) return false;
    keys = cfg.keys;
    return true;
}

}  // namespace play
