// The MIDI reader: the reader record with its handler slots, the loaded
// tracks, and the loading of a Standard MIDI File through the Mf_getc slot.
// Portable: the platform is reached only through dos/portable.h.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "dos/portable.h"

struct mf_reader;

// Handler slot types. Every value is 16-bit unless a wider one is needed;
// a null slot means "not set" (see the callers for which are tested).
typedef int16_t (*mf_getc_fn)();  // 0..255, or -1 at the end
typedef void (*mf_error_fn)(const char* msg);
typedef void (*mf_header_fn)(int16_t format, int16_t ntracks, int16_t division);
typedef void (*mf_void_fn)();
typedef void (*mf_tempo_fn)(uint32_t tempo, int16_t division);
typedef int16_t (*mf_wait_fn)(uint32_t time);  // nonzero = stop
typedef void (*mf_chan3_fn)(int16_t chan, int16_t d1, int16_t d2);
typedef void (*mf_chan2_fn)(int16_t chan, int16_t d1);
typedef int16_t (*mf_start_fn)(mf_reader* reader);  // nonzero = do not play

enum : int16_t { TRACK_LOADED = 0, TRACK_ACTIVE = 1, TRACK_ENDED = 2 };

struct mf_track {
    huge_bytes data;     // exactly length bytes, the chunk's contents
    huge_bytes cursor;   // next unread byte of data
    uint32_t consumed;   // bytes fetched through cursor
    uint32_t length;     // chunk length
    uint32_t next_time;  // absolute tick of the next event
    uint8_t running_status;
    int16_t state;   // TRACK_LOADED, TRACK_ACTIVE, TRACK_ENDED
    mf_track* next;  // following track in file order
};

struct mf_reader {
    mf_getc_fn Mf_getc;
    mf_error_fn Mf_on_error;
    mf_header_fn Mf_on_header;
    mf_void_fn Mf_clock_reset;
    mf_tempo_fn Mf_set_tempo;
    mf_wait_fn Mf_wait_until;
    mf_void_fn Mf_timer_start;
    mf_void_fn Mf_timer_stop;
    mf_void_fn Mf_all_reset;
    mf_chan3_fn Mf_note_on;
    mf_chan3_fn Mf_note_off;
    mf_chan3_fn Mf_key_pressure;
    mf_chan3_fn Mf_controller;
    mf_chan3_fn Mf_pitch_bend;
    mf_chan2_fn Mf_program;
    mf_chan3_fn Mf_chan_pressure;  // the third value is always 0
    mf_start_fn Mf_play_start;
    mf_void_fn Mf_play_end;
    mf_track* tracks;    // first loaded track, null = none
    int32_t bytes_left;  // of the chunk being read; signed tests
    uint32_t next_time;  // earliest pending event, 0xFFFFFFFF = none
};

// The slots stand first, in table order, and the working values after them.
static_assert(offsetof(mf_reader, Mf_getc) == 0);
static_assert(offsetof(mf_reader, Mf_play_end) == 17 * sizeof(void (*)()));
static_assert(offsetof(mf_reader, tracks) == 18 * sizeof(void (*)()));
static_assert(offsetof(mf_reader, bytes_left) < offsetof(mf_reader, next_time));
static_assert(offsetof(mf_track, data) == 0);
static_assert(offsetof(mf_track, consumed) < offsetof(mf_track, length));
static_assert(offsetof(mf_track, running_status) < offsetof(mf_track, state));
static_assert(offsetof(mf_track, state) < offsetof(mf_track, next));
#ifdef PV_DOS
static_assert(sizeof(mf_reader) == 18 * 4 + 12);
static_assert(sizeof(mf_track) == 28);
#endif

// Record and list (never null: a failed allocation reports through on_error,
// which may be null, and ends the process with exit code 1).
mf_reader* reader_new(mf_error_fn on_error);
void append_track(mf_reader* reader, mf_track* track);
void reader_free_tracks(mf_reader* reader);  // reader may be null
void reader_delete(mf_reader** reader);      // frees and nulls *reader

// Loading. mfread returns only when the input ended (or met a Ctrl-Z) at a
// chunk tag; every error goes through reader_fail, which does not return.
void mfread(mf_reader* reader);
[[noreturn]] void reader_fail(mf_reader* reader, const char* msg);
int16_t expect_tag(mf_reader* reader, const char* tag);  // -1 = end quietly
int16_t checked_getc(mf_reader* reader);                 // 0..255
uint32_t read_be32(mf_reader* reader);
uint16_t read_be16(mf_reader* reader);
int16_t read_header_chunk(mf_reader* reader);  // 1 read, 0 stopped
int16_t read_track(mf_reader* reader);         // 1 loaded, 0 stopped
