// One file played through its DOS player in the simulator: picks the
// player by the file's content, shows the file under a DOS name, wires the
// simulator's hooks to the mixer, the sound device or WAV file, the
// terminal's keys and the progress line, and tells from what the program
// did whether it played the file.
#pragma once
#include <string>
#include <vector>

#include "mixer.h"
#include "sim/pcsim.h"

namespace play {

class SdlOutput;
class RawTerminal;
class Synth;

enum class FileKind { Wav, Midi, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    double length_s = 0;
};
// Reads the file's first bytes (and a MIDI file's tracks for its length).
bool inspect(const std::string& path, FileInfo& info, std::string& error);

struct SessionSetup {
    std::string com_dir;                // PVWAV.COM, PVMIDI.COM
    std::string file;                   // host path
    std::string shown;                  // the file as the user named it
    std::vector<pcsim::KeyPress> keys;  // scripted
    Synth* synth = nullptr;             // for MIDI files
    float voice_gain = 1;               // the digital voice's scale
    FrameSink sink;                     // where the frames go
    SdlOutput* device = nullptr;        // live: paced to the wall clock
    RawTerminal* terminal = nullptr;    // live keys
    bool text_to_stderr = false;        // standard output carries the sound
};

enum class Outcome {
    Played,       // to its end, or until a key stopped it
    NotPlayed,    // the player refused it or found it corrupt
    Broken,       // the program did not end (a fault, the time limit)
    Interrupted,  // a second Ctrl-C ended the run
};

struct PlayResult {
    Outcome outcome = Outcome::Played;
    std::string why;      // NotPlayed, Broken: in plain words
    std::string convert;  // NotPlayed: a command that makes the file playable
    std::string said;     // check_file: what the program printed
};

// Runs the player only until it has accepted the file (a WAV file's voice
// started, a MIDI file loaded whole), printing nothing.
PlayResult check_file(const SessionSetup& s);
// Plays the file; the program's text appears as it prints it.
PlayResult play_file(const SessionSetup& s);

// SIGINT (Ctrl-C outside raw mode, or a kill) is turned into Ctrl-Break too.
void catch_interrupt();

}  // namespace play
