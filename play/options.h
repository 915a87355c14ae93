// The command line of pvplay.
#pragma once
#include <string>
#include <vector>

#include "sim/pcsim.h"

namespace play {

struct Options {
    std::vector<std::string> files;  // "-" is standard input; none: the examples
    std::string examples;            // folder of the examples (./pv play passes it)
    std::string render;              // write a sound file instead of playing live; "-" standard output
    std::string type;                // the file type (wav, flac, ogg, aiff); empty: OUT's extension
    std::string keys;                // scripted key presses, MS:KEY items
    std::string soundfont;           // empty: the default General MIDI one
    std::string com_dir;             // folder of PVWAV.COM and PVMIDI.COM
    double gain = -1;                // below 0: the default
    int cpu_cores = 1;               // the synthesizer's threads
    double max_length_s = 0;         // above 0: each file plays at most this long
    bool quiet = false;              // no patch lines, no progress line
    bool help = false;
    bool version = false;
};

// pvplay's exit codes, as --help and the README list them.
enum ExitCode {
    kExitPlayed = 0,        // every file played (to its end, or until a key stopped it)
    kExitNotPlayed = 1,     // a file was refused, is corrupt, unreadable, or neither WAV nor MIDI
    kExitUsage = 2,         // the command line is wrong
    kExitNoOutput = 3,      // no sound device, OUT cannot be written, the soundfont or a player cannot be loaded
    kExitSimulator = 4,     // the DOS program did not end in the simulator (a fault or the time limit)
    kExitInterrupted = 130  // Ctrl-C ended pvplay (a second one, or one in a MIDI render)
};

// False with a message when the line is wrong. Options with a value take
// it as the next argument or after "=" (--gain=0.5).
bool parse_options(int argc, char** argv, Options& o, std::string& error);
std::string options_usage();
std::string version_text();

// Scripted keys in the simulator's own syntax (a wrong one: the message
// ends with the syntax); its parser also checks that a program is there, so
// it is given one of the players.
bool parse_keys(const std::string& spec, const std::string& program, std::vector<pcsim::KeyPress>& keys,
                std::string& error);

}  // namespace play
