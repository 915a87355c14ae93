// The sequencer: track cursor, event scheduler and playback run. It reaches
// the clock and the output only through the reader's handler slots.
#pragma once
#include <stdint.h>
#include "midi/reader/mfreader.h"

// The header's division word; 0 until the header handler stores it.
extern int16_t mf_division;
// 1 while some track was still active after the last scheduler call.
extern int16_t tracks_active;
// Data bytes of a channel message by the status's high four bits.
extern const int16_t chan_data_bytes[16];

// Cursor.
int16_t track_getc(mf_track* track);  // 0..255; 0 and state 2 at the end
uint32_t track_varlen(mf_track* track);

// Reads the next delta time and adds it to the track's next_time, lowering
// the reader's next_time to it; also when that read ended the track (an
// early next_time costs one idle pass). Inline, with a delta of one byte
// read in place: it follows every event played.
inline void track_advance(mf_reader* reader, mf_track* track) {
    if (track->state != TRACK_ACTIVE) return;
    uint32_t time = track->next_time;
    uint8_t b;
    if (track->consumed < track->length && !((b = huge_get(track->cursor)) & 0x80)) {
        ++track->consumed;
        track->cursor = huge_step(track->cursor, 1);
        time += b;
    } else {
        time += track_varlen(track);
    }
    track->next_time = time;
    if (time < reader->next_time) reader->next_time = time;
}

// Scheduler.
void play_due_events(mf_reader* reader, uint32_t now);
void dispatch_channel_msg(mf_reader* reader, int16_t status, int16_t d1, int16_t d2);

// Playback run: prepares the tracks, calls the start-up slots, alternates
// Mf_wait_until and play_due_events, and calls the shut-down slots.
void run_playback(mf_reader* reader);
