// Event scheduler: plays the events of every track whose time has come,
// in list order, and works out the next pending time.
#include "midi/sequencer/sequencer.h"

int16_t mf_division = 0;
int16_t tracks_active = 1;

const int16_t chan_data_bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};

namespace {

// Skips n bytes of the track, the whole 32-bit count; a count past the end
// of the data stops there, and the track ends.
void skip_bytes(mf_track* t, uint32_t n) {
    uint32_t left = t->length - t->consumed;
    if (n > left) {
        n = left;
        t->state = TRACK_ENDED;
    }
    t->consumed += n;
    t->cursor = huge_offset(t->cursor, n);
}

// A channel message's data byte as the synthesizer may take it: a byte
// with bit 7 set would be a status byte at its MIDI input (FFh a System
// Reset). Clamped, not masked: a velocity of 80h masked would be 0, a
// note-off, where the file meant a loud note.
inline int16_t data_byte(mf_track* t) {
    int16_t d = track_getc(t);
    return d > 127 ? int16_t(127) : d;
}

// The slot of each channel message kind (status 8n..En) that takes three
// values, as its place in the reader's handler table; program change
// (Cn), the one that takes two, is called by name.
constexpr uint8_t chan3_slot[7] = {
    offsetof(mf_reader, Mf_note_off),
    offsetof(mf_reader, Mf_note_on),
    offsetof(mf_reader, Mf_key_pressure),
    offsetof(mf_reader, Mf_controller),
    0,
    offsetof(mf_reader, Mf_chan_pressure),
    offsetof(mf_reader, Mf_pitch_bend),
};

// A channel message, status 80h..EFh, to its slot.
__attribute__((always_inline)) inline void dispatch(mf_reader* reader, uint8_t status, int16_t d1, int16_t d2) {
    int16_t chan = status & 0x0F;
    uint8_t kind = (status >> 4) - 8;
    if (kind == 4) {
        reader->Mf_program(chan, d1);
        return;
    }
    (*reinterpret_cast<mf_chan3_fn*>(reinterpret_cast<char*>(reader) + chan3_slot[kind]))(chan, d1, d2);
}

inline int16_t clamp_data(uint8_t d) { return d > 127 ? int16_t(127) : int16_t(d); }

// Plays one event; true when it has also read the delta time that follows
// and done track_advance's work.
bool play_event(mf_reader* reader, mf_track* t) {
    // The look at the status byte stays within the data: a track that ends
    // right after a delta time ends here without emitting anything.
    if (t->consumed >= t->length) {
        t->state = TRACK_ENDED;
        return false;
    }
    huge_bytes at = t->cursor;
    uint32_t left = t->length - t->consumed;
    // Four bytes at one look where the data holds them: a channel message
    // and the first byte of the delta time after it.
    uint32_t w = left >= 4 ? huge_get32(at) : huge_get(at);
    uint8_t status = uint8_t(w);
    uint16_t n = 0;  // bytes of the event read in place so far
    if (status & 0x80) {
        n = 1;
        w >>= 8;
        // Meta and system exclusive events leave the channel running
        // status as it was, as real files expect.
        if (status < 0xF0) t->running_status = status;
    } else {
        status = t->running_status;
    }

    int16_t count = chan_data_bytes[status >> 4];
    if (count > 0) {
        int16_t d1, d2 = 0;
        bool advanced = false;
        if (left >= 4) {
            d1 = clamp_data(uint8_t(w));
            if (count > 1) {
                d2 = clamp_data(uint8_t(w >> 8));
                w >>= 8;
            }
            n += count;
            // A delta time of one byte is read here too.
            uint8_t delta = uint8_t(w >> 8);
            if (!(delta & 0x80)) {
                n++;
                uint32_t time = t->next_time + delta;
                t->next_time = time;
                if (time < reader->next_time) reader->next_time = time;
                advanced = true;
            }
            t->consumed += n;
            t->cursor = huge_step(at, n);
        } else {
            // Near the end of the data, a byte at a time; cut short, 0 for
            // each missing byte.
            if (n) track_getc(t);
            d1 = data_byte(t);
            if (count > 1) d2 = data_byte(t);
        }
        dispatch(reader, status, d1, d2);
        return advanced;
    }
    if (n) track_getc(t);
    if (status == 0xF0 || status == 0xF7) {
        skip_bytes(t, track_varlen(t));
    } else if (status == 0xFF) {
        int16_t type = track_getc(t);
        uint32_t len = track_varlen(t);
        if (type == 0x51) {
            uint32_t tempo = static_cast<uint32_t>(track_getc(t)) << 16;
            tempo |= static_cast<uint32_t>(track_getc(t)) << 8;
            tempo |= static_cast<uint32_t>(track_getc(t));
            if (len > 3) skip_bytes(t, len - 3);
            reader->Mf_set_tempo(tempo, mf_division);
        } else {
            skip_bytes(t, len);
        }
    } else {
        // Not handled, or a data byte before any channel status (running
        // status 0): what follows cannot be told apart, so the track ends.
        t->state = TRACK_ENDED;
    }
    return false;
}

}  // namespace

void dispatch_channel_msg(mf_reader* reader, int16_t status, int16_t d1, int16_t d2) {
    if (status >= 0x80 && status < 0xF0) dispatch(reader, uint8_t(status), d1, d2);
}

void play_due_events(mf_reader* reader, uint32_t now) {
    if (reader->next_time > now) return;
    reader->next_time = 0xFFFFFFFFu;
    int16_t active = 0;
    for (mf_track* t = reader->tracks; t; t = t->next) {
        bool idle = true;
        while (t->state == TRACK_ACTIVE && t->next_time <= now) {
            idle = false;
            if (!play_event(reader, t)) track_advance(reader, t);
        }
        if (t->state == TRACK_ACTIVE) {
            if (idle && t->next_time < reader->next_time) reader->next_time = t->next_time;
            active = 1;
        }
    }
    tracks_active = active;
}
