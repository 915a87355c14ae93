// Test doubles for the MIDI reader and sequencer: a byte source over a
// vector, handlers that log every slot call with its arguments, and an exit
// hook that turns proc_exit into an exception the test can catch.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>
#include "midi/reader/mfreader.h"
#include "midi/sequencer/sequencer.h"

namespace midi_test {

using bytes = std::vector<uint8_t>;

// Takes a by value, so the left operand is left unchanged. Since bytes is an alias of a standard
// type, argument-dependent lookup does not find this operator outside midi_test.
inline bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline bytes text(const char* s) { return bytes(s, s + std::char_traits<char>::length(s)); }
// Most significant byte first, as MIDI files store numbers: 96 gives 00 00 00 60 in hex.
inline bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// len is written as given, not computed from the six bytes that follow, so a test can declare a
// length that does not match them.
inline bytes mthd(uint32_t len = 6, uint16_t format = 1, uint16_t ntracks = 1, uint16_t division = 96) {
    return text("MThd") + be32(len) + bytes{uint8_t(format >> 8), uint8_t(format),        uint8_t(ntracks >> 8),
                                            uint8_t(ntracks),     uint8_t(division >> 8), uint8_t(division)};
}
inline bytes mtrk(const bytes& data) { return text("MTrk") + be32(uint32_t(data.size())) + data; }

struct process_exit {
    int code;
};

// Everything the handlers saw, in order.
inline std::vector<std::string> calls;
inline bytes input;
inline size_t input_pos = 0;
inline int16_t play_start_result = 0;
// With 1, the first wait returns 0 and the second returns 1.
inline int stop_after_waits = -1;  // the wait that returns 1 (0-based); -1 never
inline int waits = 0;

inline void note(std::string s) { calls.push_back(std::move(s)); }
// Puts a space before each value, so a slot name can be joined directly: "tempo" with 500000 and
// 96 gives "tempo 500000 96". long long holds both unsigned 32-bit ticks and negative divisions
// without change.
inline std::string args(std::initializer_list<long long> v) {
    std::string s;
    for (long long x : v) s += " " + std::to_string(x);
    return s;
}

// A byte 0xFF comes back as 255, so -1 means only that the input is used up; further calls keep
// returning -1.
inline int16_t rec_getc() { return input_pos < input.size() ? input[input_pos++] : -1; }
inline void rec_error(const char* m) { note(std::string("error ") + m); }
inline void rec_header(int16_t f, int16_t n, int16_t d) { note("header" + args({f, n, d})); }
inline void rec_clock_reset() { note("clock_reset"); }
inline void rec_set_tempo(uint32_t t, int16_t d) { note("tempo" + args({t, d})); }
// The call is logged before the result is chosen, so the wait that stops a run still appears in
// calls. The old value of waits is compared, and as it counts up from 0 it does not match the
// default -1.
inline int16_t rec_wait(uint32_t t) {
    note("wait" + args({t}));
    return waits++ == stop_after_waits ? 1 : 0;
}
inline void rec_timer_start() { note("timer_start"); }
inline void rec_timer_stop() { note("timer_stop"); }
inline void rec_all_reset() { note("all_reset"); }
inline void rec_note_on(int16_t c, int16_t a, int16_t b) { note("note_on" + args({c, a, b})); }
inline void rec_note_off(int16_t c, int16_t a, int16_t b) { note("note_off" + args({c, a, b})); }
inline void rec_key_pressure(int16_t c, int16_t a, int16_t b) { note("key_pressure" + args({c, a, b})); }
inline void rec_controller(int16_t c, int16_t a, int16_t b) { note("controller" + args({c, a, b})); }
inline void rec_pitch_bend(int16_t c, int16_t a, int16_t b) { note("pitch_bend" + args({c, a, b})); }
inline void rec_program(int16_t c, int16_t a) { note("program" + args({c, a})); }
inline void rec_chan_pressure(int16_t c, int16_t a, int16_t b) { note("chan_pressure" + args({c, a, b})); }
// A nonzero play_start_result refuses the start: the run then goes straight to play_end, without
// timers or waits.
inline int16_t rec_play_start(mf_reader*) {
    note("play_start");
    return play_start_result;
}
inline void rec_play_end() { note("play_end"); }
inline void rec_puts(const char* line) { note(std::string("print ") + line); }
// Throwing keeps the noreturn promise, as control never gets back to the caller.
[[noreturn]] inline void throwing_exit(int code) { throw process_exit{code}; }

// Fills the slots unconditionally; a test that needs a null slot clears it afterwards.
inline void install_recorders(mf_reader* r) {
    r->Mf_getc = rec_getc;
    r->Mf_on_header = rec_header;
    r->Mf_clock_reset = rec_clock_reset;
    r->Mf_set_tempo = rec_set_tempo;
    r->Mf_wait_until = rec_wait;
    r->Mf_timer_start = rec_timer_start;
    r->Mf_timer_stop = rec_timer_stop;
    r->Mf_all_reset = rec_all_reset;
    r->Mf_note_on = rec_note_on;
    r->Mf_note_off = rec_note_off;
    r->Mf_key_pressure = rec_key_pressure;
    r->Mf_controller = rec_controller;
    r->Mf_pitch_bend = rec_pitch_bend;
    r->Mf_program = rec_program;
    r->Mf_chan_pressure = rec_chan_pressure;
    r->Mf_play_start = rec_play_start;
    r->Mf_play_end = rec_play_end;
}

// Fresh globals and hooks for every test; leaves no block behind.
class midi_fixture : public ::testing::Test {
protected:
    // The recorder's state and the player's globals outlive a single test, so they are reset here.
    // A derived fixture that overrides this must call it before creating a reader, as
    // scheduler_test does.
    void SetUp() override {
        calls.clear();
        input.clear();
        input_pos = 0;
        play_start_result = 0;
        stop_after_waits = -1;
        waits = 0;
        mf_division = 0;
        tracks_active = 1;
        host_output_clear();
        host_exit_hook = throwing_exit;
        host_puts_hook = rec_puts;
        host_alloc_budget = -1;
    }
    // Readers and tracks must be released before this runs, so a derived fixture deletes its
    // reader first. The live blocks are counted before host_free_all, which would otherwise hide a
    // leak, and EXPECT lets the cleanup continue after a failure.
    void TearDown() override {
        host_exit_hook = nullptr;
        host_puts_hook = nullptr;
        host_alloc_budget = -1;
        EXPECT_EQ(host_live_blocks(), 0) << "blocks left allocated";
        host_free_all();
    }

    // A reader with every slot recorded, or null where asked.
    mf_reader* new_reader() {
        // The caller owns the reader and must pass it to reader_delete before the fixture's
        // TearDown counts blocks.
        mf_reader* r = reader_new(rec_error);
        install_recorders(r);
        return r;
    }

    // A loaded track outside mfread, for the cursor and scheduler tests.
    static mf_track* make_track(const bytes& data) {
        // The caller owns the track: either free its data with huge_free and then the track with
        // rec_free, or hand it to append_track, after which reader_delete releases both.
        auto* t = static_cast<mf_track*>(rec_alloc(sizeof(mf_track)));
        t->length = uint32_t(data.size());
        // Empty data gets no block, only a null pointer; with length 0, the first fetch ends the
        // track.
        t->data = data.empty() ? huge_bytes{nullptr} : huge_alloc(t->length);
        for (size_t i = 0; i < data.size(); ++i) huge_put(huge_offset(t->data, uint32_t(i)), data[i]);
        // cursor and consumed must move together: the tests expect the cursor to be consumed bytes
        // past data.
        t->cursor = t->data;
        t->consumed = 0;
        t->next_time = 0;
        // 0 means no channel status has been seen yet, so a data byte in first place ends the
        // track.
        t->running_status = 0;
        // Active from the start, because track_advance reads nothing from an ended track.
        t->state = TRACK_ACTIVE;
        t->next = nullptr;
        return t;
    }
};

}  // namespace midi_test
