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
