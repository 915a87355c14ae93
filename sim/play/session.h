// One file played through its DOS player in the simulator: picks the
// player by the file's content, shows the file under a DOS name, wires the
// simulator's hooks to the mixer, the sound device or WAV file, the
// terminal's keys and the progress line.
#pragma once
#include <string>
#include <vector>

#include "mixer.h"
#include "pcsim.h"

namespace play {

class SdlOutput;
class RawTerminal;

enum class FileKind { Wav, Midi, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    double length_s = 0;
};
// Reads the file's first bytes (and a MIDI file's tracks for its length).
bool inspect(const std::string& path, FileInfo& info, std::string& error);

struct SessionSetup {
    std::string com_dir;                  // PVWAV.COM, PVMIDI.COM
    std::string file;                     // host path
    std::vector<pcsim::KeyPress> keys;    // scripted
    std::string soundfont;
    FrameSink sink;                       // where the frames go
    SdlOutput* device = nullptr;          // live: paced to the wall clock
    RawTerminal* terminal = nullptr;      // live keys
};

// Plays the file; the DOS program's exit code, -1 after a message when it
// could not be played, or kInterrupted when a second Ctrl-C ended the run
// (the program ignored the Ctrl-Break of the first).
constexpr int kInterrupted = -130;
int play_file(const SessionSetup& s);

// SIGINT (Ctrl-C outside raw mode, or a kill) is turned into Ctrl-Break too.
void catch_interrupt();

}  // namespace play
