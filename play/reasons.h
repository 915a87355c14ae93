// Why a DOS player did not play a file, in plain words for the user, and
// what would make the file playable.
#pragma once
#include <string>

namespace play {

struct Reason {
    std::string text;     // empty: nothing found
    std::string convert;  // a sox command that makes it playable, or empty
};

// What PVWAV.COM finds wrong in a WAV file's headers, read its way: "fmt "
// at byte 12 with a PCM format tag, 8 or 16 bits, at most 65535 Hz, the
// "data" header straight after the format block. `named` is the file as the
// user named it, for the sox command; empty for standard input.
Reason wav_reason(const std::string& path, const std::string& named);

// PVMIDI.COM's complaint (its output, which holds an "Error: ..." line) in
// plain words.
std::string midi_reason(const std::string& program_text);

}  // namespace play
