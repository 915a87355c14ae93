// One file played through its DOS player in the simulator: picks the
// player by the file's content, shows the file under a DOS name, wires the
// simulator's hooks to the mixer, the sound device or WAV file, the
// terminal's keys and the progress line, and tells from what the program
// did whether it played the file.
#pragma once
#include <functional>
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
    double last_sound_s = 0;  // MIDI: the last channel event
};
// Reads the file's first bytes (and a MIDI file's tracks for its length).
// A RIFF-wrapped MIDI file must have been unwrapped (input_file.h).
bool inspect(const std::string& path, FileInfo& info, std::string& error);

// A MIDI file that stays silent this long has ended: its last notes are
// over and a rest runs on (a file of a few bytes can ask for hours of it).
// Long enough that no pause inside real music reaches it, short enough that
// a listener is not left waiting.
constexpr double kSilenceEndS = 10;

struct SessionSetup {
    std::string com_dir;                  // PVWAV.COM, PVMIDI.COM
    std::string file;                     // host path
    FileInfo info;                        // what inspect() found in it
    std::string shown;                    // the file as the user named it, escaped
    std::string named;                    // its path for a sox command; empty for a stream
    std::vector<pcsim::KeyPress> keys;    // scripted
    Synth* synth = nullptr;               // for MIDI files
    float voice_gain = 1;                 // the digital voice's scale
    FrameSink sink;                       // where the frames go
    SdlOutput* device = nullptr;          // live: paced to the wall clock
    RawTerminal* terminal = nullptr;      // live keys
    bool text_to_stderr = false;          // standard output carries the sound
    bool quiet = false;                   // no patch lines, no progress line
    double max_length_s = 0;              // above 0: each file ends there (and silence does not end it)
    std::function<bool()> output_failed;  // the run ends when it says so
};

// The length a file is expected to play for, as the progress line shows it.
double expected_length(const FileInfo& info, double max_length_s);

enum class Outcome {
    Played,        // to its end, or until a key stopped it
    NotPlayed,     // the player refused it or found it corrupt
    Broken,        // the program did not end (a fault, the time limit)
    Interrupted,   // a second Ctrl-C ended the run, or one ended a MIDI render
    OutputFailed,  // writing the sound failed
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
