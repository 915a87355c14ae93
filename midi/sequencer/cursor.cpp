// Track cursor: bytes, variable-length numbers and delta times of a loaded
// track. The end of the data is a state (2), never an error.
#include "midi/sequencer/sequencer.h"

int16_t track_getc(mf_track* track) {
    if (track->consumed >= track->length) {
        track->state = TRACK_ENDED;
        return 0;
    }
    ++track->consumed;
    uint8_t b = huge_get(track->cursor);
    track->cursor = huge_next(track->cursor);
    return b;
}

uint32_t track_varlen(mf_track* track) {
    // The 0 returned at the end has bit 7 clear, so the loop always ends.
    uint32_t v = 0;
    int16_t c;
    do {
        c = track_getc(track);
        v = (v << 7) + (c & 0x7F);
    } while (c & 0x80);
    return v;
}

void track_advance(mf_reader* reader, mf_track* track) {
    if (track->state != TRACK_ACTIVE) return;
    track->next_time += track_varlen(track);
    // Also when that read ended the track: an early next_time costs one idle pass.
    if (track->next_time < reader->next_time) reader->next_time = track->next_time;
}
