// A FILE argument made ready for its player, which opens, reads and seeks
// a file on the drive. A regular file is used as it is. Standard input
// ("-") and a FIFO are read into a temporary file, once their first bytes
// show a WAV or a MIDI file, and no further than such a file can go. A
// RIFF-wrapped MIDI file (RMID) is unwrapped into a temporary file, as
// PVMIDI reads plain Standard MIDI Files only.
#pragma once
#include <cstdint>
#include <string>

#include "session.h"
#include "temp_folder.h"

namespace play {

// The most of a MIDI file (or an RMID file) that pvplay reads; no real one
// comes near it, and PVMIDI's tracks must fit in DOS's memory.
constexpr uint64_t kMaxMidiBytes = 64ull << 20;

struct InputFile {
    std::string arg;    // as given
    std::string shown;  // in messages: escaped, "standard input" for -
    std::string host;   // the file the player gets
    std::string named;  // for a sox command: the user's path, empty for a stream
    bool from_stream = false;
    FileInfo info;
};

// False with the reason (the file is not played).
bool prepare_input(const std::string& arg, TempFolder& temps, InputFile& in, std::string& error);

}  // namespace play
