// The command line of pvplay.
#pragma once
#include <string>
#include <vector>

#include "sim/pcsim.h"

namespace play {

struct Options {
    std::vector<std::string> files;  // "-" is standard input; none: the examples
    std::string examples;            // folder of the examples (./pv play passes it)
    std::string render;              // write a WAV instead of playing live; "-" standard output
    std::string keys;                // scripted key presses, MS:KEY items
    std::string soundfont;           // empty: the default General MIDI one
    std::string com_dir;             // folder of PVWAV.COM and PVMIDI.COM
    double gain = -1;                // below 0: the default
    bool help = false;
    bool version = false;
};

// pvplay's exit codes, as --help and the README list them.
enum ExitCode {
    kExitPlayed = 0,        // every file played (to its end, or until a key stopped it)
    kExitNotPlayed = 1,     // a file was refused, is corrupt, unreadable, or neither WAV nor MIDI
    kExitUsage = 2,         // the command line is wrong
    kExitNoOutput = 3,      // no sound device, OUT.wav cannot be written, the soundfont cannot be loaded
    kExitSimulator = 4,     // the DOS program did not end in the simulator (a fault or the time limit)
    kExitInterrupted = 130  // a second Ctrl-C ended pvplay
};

// False with a message when the line is wrong.
bool parse_options(int argc, char** argv, Options& o, std::string& error);
std::string options_usage();
std::string version_text();

// Scripted keys in the simulator's own syntax; its parser also checks that
// a program is there, so it is given one of the players.
bool parse_keys(const std::string& spec, const std::string& program, std::vector<pcsim::KeyPress>& keys,
                std::string& error);

}  // namespace play
