// The played sound as a WAV file and the MIDI bytes as a format-0 MIDI file.
#pragma once
#include <string>

#include "sim/pcsim.h"

namespace pcsim {
bool write_wav(const std::string& path, const Result& r);
// One tick is one microsecond: division 1000 ticks a quarter note at a
// tempo of 1000 microseconds a quarter note.
bool write_midi(const std::string& path, const std::vector<MidiByte>& midi);
}  // namespace pcsim
