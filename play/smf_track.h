// Walks the event stream of one Standard MIDI File track chunk (the bytes
// after its 8-byte header): delta times, running status, meta and system
// exclusive events. Used for the patches a track needs and for a file's
// length; a malformed track ends the walk where it stops making sense.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace play {

struct SmfEvent {
    uint32_t tick = 0;   // absolute, from the track's start
    uint8_t status = 0;  // channel status, F0/F7, or FF for meta
    uint8_t meta = 0;    // meta type when status is FF
    const uint8_t* data = nullptr;
    uint32_t len = 0;  // data bytes (channel: 1 or 2)
};

// Calls f for each event in order; returns false when the track is cut short.
bool walk_track(const uint8_t* p, size_t n, const std::function<void(const SmfEvent&)>& f);

// The programs a track selects, as (channel, program) in order of first use,
// and whether it plays notes on the percussion channel (10, index 9).
struct TrackPatches {
    std::vector<std::pair<int, int>> programs;
    bool drums = false;
};
TrackPatches scan_patches(const std::vector<uint8_t>& track);

// A whole file: its length in seconds at its tempo map (nullopt when it is
// not a MIDI file), and its note-on times in seconds (velocity above 0), as
// PVMIDI.COM times them: whole microseconds per tick, and 500000 us a
// quarter note before the first tempo event.
struct SmfTimes {
    double length_s = 0;
    double last_sound_s = 0;  // the last channel event: a rest follows it to the end
    std::vector<double> note_ons;
};
std::optional<SmfTimes> smf_times(const std::vector<uint8_t>& file);

}  // namespace play
