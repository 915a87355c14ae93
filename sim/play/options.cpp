/*
 * Turns pvplay's command line into an Options and a key script into key presses. Both parsers
 * return false with a message in error and leave the printing to the caller. The key script goes
 * through the simulator's own argument parser, so its syntax is defined in one place.
 */
#include "options.h"

#include <cstring>

namespace play {

std::string options_usage() {
    return "usage: pvplay [FILE ...] [options]\n"
           "Plays a RIFF WAVE file through PVWAV.COM or a MIDI file through PVMIDI.COM,\n"
           "running in the PC simulator with the card's driver; with no FILE, the examples.\n"
           "  --render OUT.wav    write the sound (44.1 kHz 16-bit stereo) instead of playing it\n"
           "  --keys \"MS:KEY ...\" key presses at virtual times (as the simulator's --keys)\n"
           "  --soundfont SF2     the soundfont for MIDI (default " + std::string("TimGM6mb") + ")\n"
           "  --examples DIR      where the examples are\n"
           "  --com-dir DIR       where PVWAV.COM and PVMIDI.COM are\n"
           "Keys while playing a WAV file: Esc stop, P pause/resume, \",\" \".\" volume down/up,\n"
           "\"<\" \">\" pan left/right. While playing MIDI: any key stops. Ctrl-C is Ctrl-Break.\n";
}

// Files and options may come in any order. The first error ends the parse with o partly filled.
// --help does not end it, so a bad option after it is still an error.
bool parse_options(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves the loop's own i, so the value isn't read again as an option or file. It is taken
        // as it stands, even when it begins with a dash.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (a == "--render") { if (!value(o.render)) return false; }
        else if (a == "--keys") { if (!value(o.keys)) return false; }
        else if (a == "--soundfont") { if (!value(o.soundfont)) return false; }
        else if (a == "--examples") { if (!value(o.examples)) return false; }
        else if (a == "--com-dir") { if (!value(o.com_dir)) return false; }
        else if (a == "-h" || a == "--help") o.help = true;
        else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else {
            // A lone "-" also lands here, because an option needs more than one character.
            o.files.push_back(a);
        }
    }
    return true;
}

bool parse_keys(const std::string& spec, const std::string& program, std::vector<pcsim::KeyPress>& keys,
                std::string& error) {
    std::vector<std::string> args = {"pcsim", "--keys", spec, program};
    std::vector<char*> argv;
    // These pointers reach into the strings of args, so args must not change or go away before
    // parse_args returns.
    for (auto& s : args) argv.push_back(s.data());
    pcsim::Config cfg;
    std::string trace;
    if (!pcsim::parse_args(static_cast<int>(argv.size()), argv.data(), cfg, trace, error)) return false;
    // Reached only on success, so a bad script leaves the caller's keys as they were.
    keys = cfg.keys;
    return true;
}

}  // namespace play
