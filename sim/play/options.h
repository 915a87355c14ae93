// The command line of pvplay.
#pragma once
#include <string>
#include <vector>

#include "pcsim.h"

namespace play {

struct Options {
    std::vector<std::string> files;  // none: the examples
    std::string examples;            // folder of the examples
    std::string render;              // write a WAV instead of playing live
    std::string keys;                // scripted key presses, MS:KEY items
    std::string soundfont;           // empty: the default General MIDI one
    std::string com_dir;             // folder of PVWAV.COM and PVMIDI.COM
    bool help = false;
};

// False with a message when the line is wrong.
bool parse_options(int argc, char** argv, Options& o, std::string& error);
std::string options_usage();

// Scripted keys in the simulator's own syntax; its parser also checks that
// a program is there, so it is given one of the players.
bool parse_keys(const std::string& spec, const std::string& program, std::vector<pcsim::KeyPress>& keys,
                std::string& error);

}  // namespace play
