// Track cursor, event scheduler and playback run, through recording handlers.
#include "midi_recorder.h"

namespace midi_test {
namespace {

using strings = std::vector<std::string>;
using cursor_test = midi_fixture;

struct varlen_case {
    bytes in;
    uint32_t value;
    bool ended;  // the read ran into the end of the data
};

TEST_F(cursor_test, variable_length_numbers) {
    const varlen_case cases[] = {
        {{0x00}, 0, false},
        {{0x40}, 64, false},
        {{0x7F}, 127, false},
        {{0x81, 0x00}, 128, false},
        {{0xC0, 0x00}, 8192, false},
        {{0xFF, 0x7F}, 16383, false},
        {{0x81, 0x80, 0x00}, 16384, false},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 268435455, false},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, false},
        {{0x90, 0x80, 0x80, 0x80, 0x00}, 0, false},
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x01}, 1, false},
        {{0x81}, 128, true},
        {{}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        mf_track* t = make_track(c.in + bytes{0x55});  // a byte after it stays unread
        if (c.ended) t->length = uint32_t(c.in.size());
        EXPECT_EQ(track_varlen(t), c.value);
        EXPECT_EQ(t->consumed, c.in.size());
        EXPECT_EQ(t->cursor.p, t->data.p + c.in.size());
        EXPECT_EQ(t->state, c.ended ? TRACK_ENDED : TRACK_ACTIVE);
        huge_free(t->data);
        rec_free(t);
    }
}

TEST_F(cursor_test, fetches_past_the_end_return_0_and_end_the_track) {
    mf_track* t = make_track({0x00, 0xAB});
    EXPECT_EQ(track_getc(t), 0x00);
    EXPECT_EQ(t->state, TRACK_ACTIVE);  // a data byte 0 is not the end
    EXPECT_EQ(track_getc(t), 0xAB);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(track_getc(t), 0);
    EXPECT_EQ(t->state, TRACK_ENDED);
    EXPECT_EQ(t->consumed, 2u);
    EXPECT_EQ(t->cursor.p, t->data.p + 2);
    t->state = TRACK_LOADED;  // the end is noticed whatever the state
    track_getc(t);
    EXPECT_EQ(t->state, TRACK_ENDED);
    huge_free(t->data);
    rec_free(t);
}

TEST_F(cursor_test, advance) {
    mf_reader* r = new_reader();
    // Ended: nothing read, nothing changed.
    mf_track* ended = make_track({0x10});
    ended->state = TRACK_ENDED;
    ended->next_time = 5;
    r->next_time = 100;
    track_advance(r, ended);
    EXPECT_EQ(ended->consumed, 0u);
    EXPECT_EQ(ended->next_time, 5u);
    EXPECT_EQ(r->next_time, 100u);
    // Active, data exhausted: delta 0, the track ends, its time still counts.
    mf_track* empty = make_track({});
    empty->next_time = 40;
    track_advance(r, empty);
    EXPECT_EQ(empty->state, TRACK_ENDED);
    EXPECT_EQ(empty->next_time, 40u);
    EXPECT_EQ(r->next_time, 40u);
    // Later times leave the reader's alone; wrap-around past 0xFFFFFFFF.
    mf_track* t = make_track({0x20, 0x81, 0x00});
    t->next_time = 30;
    track_advance(r, t);
    EXPECT_EQ(t->next_time, 62u);
    EXPECT_EQ(r->next_time, 40u);
    t->next_time = 0xFFFFFFF0u;
    track_advance(r, t);
    EXPECT_EQ(t->next_time, 0x70u);
    EXPECT_EQ(r->next_time, 40u);
    append_track(r, ended);
    append_track(r, empty);
    append_track(r, t);
    reader_delete(&r);
}

// The scheduler: events of the given tracks due at `now`.
class scheduler_test : public midi_fixture {
protected:
    mf_reader* r = nullptr;
    void SetUp() override {
        midi_fixture::SetUp();
        r = new_reader();
    }
    void TearDown() override {
        reader_delete(&r);
        midi_fixture::TearDown();
    }
    // Tracks placed as the playback run would leave them, first delta read.
    void load(std::initializer_list<bytes> tracks) {
        for (const bytes& b : tracks) append_track(r, make_track(b));
        r->next_time = 0xFFFFFFFFu;
        for (mf_track* t = r->tracks; t; t = t->next) {
            t->next_time = track_varlen(t);
            if (t->next_time < r->next_time) r->next_time = t->next_time;
        }
    }
    mf_track* track(int i) {
        mf_track* t = r->tracks;
        while (i--) t = t->next;
        return t;
    }
};

TEST_F(scheduler_test, running_status_plays_both_notes_in_one_call) {
    load({{0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x10, 0x80, 0x3C, 0x00}});
    play_due_events(r, 0);
    EXPECT_EQ(calls, (strings{"note_on 0 60 64", "note_on 0 62 64"}));
    EXPECT_EQ(track(0)->running_status, 0x90);
}

TEST_F(scheduler_test, each_channel_kind_gets_its_arguments) {
    struct {
        bytes event;
        const char* call;
    } cases[] = {
        {{0x80, 0x3C, 0x40}, "note_off 0 60 64"},
        {{0x93, 0x3C, 0x00}, "note_on 3 60 0"},  // velocity 0 unchanged
        {{0xA1, 0x3C, 0x22}, "key_pressure 1 60 34"},
        {{0xB2, 0x07, 0x64}, "controller 2 7 100"},
        {{0xC5, 0x10}, "program 5 16"},
        {{0xD2, 0x40}, "chan_pressure 2 64 0"},
        {{0xE0, 0x00, 0x40}, "pitch_bend 0 0 64"},  // low seven bits first, not joined
        // A data byte with bit 7 set reaches the handler clamped to 127:
        // masked, 80h would be a velocity of 0, a note-off.
        {{0x9F, 0x3C, 0x90}, "note_on 15 60 127"},
        {{0x90, 0x3C, 0x80}, "note_on 0 60 127"},
        {{0xB0, 0x07, 0xFF}, "controller 0 7 127"},
        {{0xE0, 0xFF, 0xCC}, "pitch_bend 0 127 127"},
        {{0xC1, 0xFF}, "program 1 127"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        reader_free_tracks(r);
        calls.clear();
        load({bytes{0x00} + c.event + bytes{0x00, 0xC0, 0x01}});
        play_due_events(r, 0);
        EXPECT_EQ(calls, (strings{c.call, "program 0 1"}));  // and the event after it is found
    }
}

TEST_F(scheduler_test, tempo_events) {
    mf_division = 480;
    struct {
        bytes event;
        strings want;
    } cases[] = {
        {{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, {"tempo 500000 480", "note_on 0 1 2"}},
        // Length 5: two extra bytes skipped before the call.
        {{0xFF, 0x51, 0x05, 0x0F, 0x42, 0x40, 0x90, 0x90}, {"tempo 1000000 480", "note_on 0 1 2"}},
        // Length 2: three tempo bytes all the same, nothing further skipped;
        // the byte after them is the delta.
        {{0xFF, 0x51, 0x02, 0x07, 0xA1, 0x20}, {"tempo 500000 480", "note_on 0 1 2"}},
        {{0xFF, 0x51, 0x00, 0x01, 0x00, 0x00}, {"tempo 65536 480", "note_on 0 1 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want[0]);
        reader_free_tracks(r);
        calls.clear();
        load({bytes{0x00} + c.event + bytes{0x00, 0x90, 0x01, 0x02}});
        play_due_events(r, 0);
        EXPECT_EQ(calls, c.want);
    }
}

// Meta and system exclusive events are skipped and leave the channel
// running status as it was: data bytes after them belong to it. Before any
// channel status, data bytes end the track.
TEST_F(scheduler_test, sysex_and_meta_are_skipped_and_keep_the_running_status) {
    load({{0x00, 0x90, 0x3C, 0x40,                       // note on
           0x00, 0xFF, 0x01, 0x00,                       // an empty text event
           0x00, 0x3E, 0x41,                             // running status: a note on
           0x00, 0xF0, 0x05, 1,    2,    3,    4,    5,  // sysex skipped whole
           0x00, 0x40, 0x42,                             // still the note-on status
           0x00, 0xFF, 0x01, 0x02, 'h',  'i',            // text skipped
           0x00, 0xC3, 0x07, 0x00, 0xFF, 0x7F, 0x00,     // program, then an empty sequencer event
           0x00, 0x08}});
    play_due_events(r, 0);
    EXPECT_EQ(calls, (strings{"note_on 0 60 64", "note_on 0 62 65", "note_on 0 64 66", "program 3 7", "program 3 8"}));
    EXPECT_EQ(track(0)->running_status, 0xC3);

    struct {
        const char* what;
        bytes track;
    } ends[] = {
        {"a data byte first", {0x00, 0x3C, 0x40, 0x00, 0xC0, 0x01}},
        {"after a meta event", {0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x40, 0x00, 0xC0, 0x01}},
        {"after a sysex", {0x00, 0xF0, 0x01, 0x7E, 0x00, 0x03, 0xC0, 0x01}},
    };
    for (const auto& c : ends) {
        SCOPED_TRACE(c.what);
        reader_free_tracks(r);
        calls.clear();
        load({c.track, {0x00, 0xC5, 0x02}});
        play_due_events(r, 0);
        EXPECT_EQ(calls, strings{"program 5 2"}) << "the other track plays on";
        EXPECT_EQ(track(0)->state, TRACK_ENDED);
        EXPECT_EQ(track(0)->running_status, 0);
    }
}

// Lengths of 32768 and more are skipped whole, all 32 bits of them.
TEST_F(scheduler_test, long_sysex_and_meta_are_skipped_whole) {
    auto vlq = [](uint32_t v) {
        bytes out;
        for (int shift = 28; shift > 0; shift -= 7)
            if (v >> shift) out.push_back(uint8_t(0x80 | ((v >> shift) & 0x7F)));
        out.push_back(uint8_t(v & 0x7F));
        return out;
    };
    // Note-ons with delta 0: any of these bytes read as events would show.
    auto junk = [](size_t n) {
        bytes b;
        const uint8_t pattern[] = {0x90, 0x3C, 0x40, 0x00};
        for (size_t i = 0; i < n; ++i) b.push_back(pattern[i % 4]);
        return b;
    };
    struct {
        const char* name;
        bytes head;  // status (and type) of the event
        uint32_t len;
        strings want;
    } cases[] = {
        {"sysex of 32768", {0xF0}, 32768, {"program 3 7"}},
        {"escape of 40000", {0xF7}, 40000, {"program 3 7"}},
        {"text of 65536", {0xFF, 0x01}, 65536, {"program 3 7"}},
        {"tempo with 32768 more", {0xFF, 0x51}, 32771, {"tempo 9452608 96", "program 3 7"}},
    };
    mf_division = 96;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader_free_tracks(r);
        calls.clear();
        load({bytes{0x00} + c.head + vlq(c.len) + junk(c.len) + bytes{0x00, 0xC3, 0x07}});
        play_due_events(r, 0);
        EXPECT_EQ(calls, c.want);
    }

    // A length past the end of the data stops there: the track ends, and the
    // other track plays on.
    reader_free_tracks(r);
    calls.clear();
    load({bytes{0x00, 0xF0} + vlq(0x0FFFFFFF) + junk(100), {0x00, 0xC1, 0x02}});
    play_due_events(r, 0);
    EXPECT_EQ(calls, strings{"program 1 2"});
    EXPECT_EQ(track(0)->state, TRACK_ENDED);
    EXPECT_EQ(track(0)->consumed, track(0)->length);
}

TEST_F(scheduler_test, a_track_ends_without_emitting) {
    struct {
        const char* name;
        bytes track;
        strings want;
    } cases[] = {
        {"unhandled status F2", {0x00, 0xF2, 0x00, 0x90, 0x3C, 0x40}, {}},
        {"first event without status", {0x00, 0x3C, 0x40}, {}},
        {"data ends after a delta", {0x00, 0x90, 0x3C, 0x40, 0x00}, {"note_on 0 60 64"}},
        {"note-on cut short", {0x00, 0x90, 0x3C}, {"note_on 0 60 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader_free_tracks(r);
        calls.clear();
        // A second track plays on.
        load({c.track, {0x00, 0xC1, 0x02, 0x05, 0xC1, 0x03}});
        play_due_events(r, 0);
        strings want = c.want;
        want.push_back("program 1 2");
        EXPECT_EQ(calls, want);
        EXPECT_EQ(track(0)->state, TRACK_ENDED);
        EXPECT_EQ(tracks_active, 1);
        for (int pass = 0; pass < 3 && tracks_active; ++pass) play_due_events(r, r->next_time);
        EXPECT_EQ(calls.back(), "program 1 3");
        EXPECT_EQ(tracks_active, 0);
    }
}

// A message is read in place with the delta time after it while four
// bytes remain, a byte at a time nearer the end: both give the same calls
// at the same ticks, whatever the delta's length.
TEST_F(scheduler_test, messages_near_the_end_play_as_those_before_it) {
    const bytes events = {0x90, 0x3C, 0x40, 0x05, 0x3E, 0x40, 0x81, 0x00, 0xC1,
                          0x02, 0x03, 0xE0, 0x01, 0x02, 0x02, 0xD0, 0x10};
    const strings want = {"note_on 0 60 64 @0", "note_on 0 62 64 @5", "program 1 2 @133", "pitch_bend 0 1 2 @136",
                          "chan_pressure 0 16 0 @138"};
    for (const bytes& tail : {bytes{}, bytes{0x00, 0xFF, 0x2F, 0x00}}) {
        SCOPED_TRACE(tail.size());
        reader_free_tracks(r);
        calls.clear();
        load({bytes{0x00} + events + tail});
        strings timed;
        tracks_active = 1;
        for (int pass = 0; pass < 20 && tracks_active; ++pass) {
            uint32_t now = r->next_time;
            size_t from = calls.size();
            play_due_events(r, now);
            for (size_t i = from; i < calls.size(); ++i) timed.push_back(calls[i] + " @" + std::to_string(now));
        }
        EXPECT_EQ(timed, want);
        EXPECT_EQ(tracks_active, 0);
        EXPECT_EQ(track(0)->consumed, track(0)->length);
    }
}

TEST_F(scheduler_test, same_tick_in_list_order_then_an_extra_pass) {
    load({{0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x3D, 0x40, 0x60, 0x80, 0x3C, 0x00},
          {0x00, 0x91, 0x40, 0x40, 0x30, 0x81, 0x40, 0x00}});
    play_due_events(r, 0);
    EXPECT_EQ(calls, (strings{"note_on 0 60 64", "note_on 0 61 64", "note_on 1 64 64"}));
    // Two events of one track on tick 0: the reader's time stays at 0 ...
    EXPECT_EQ(r->next_time, 0u);
    calls.clear();
    play_due_events(r, 0);
    EXPECT_TRUE(calls.empty());
    // ... and the pass that emits nothing finds the true next time.
    EXPECT_EQ(r->next_time, 0x30u);
    EXPECT_EQ(tracks_active, 1);
}

TEST_F(scheduler_test, a_call_before_the_next_time_reads_nothing) {
    load({{0x10, 0x90, 0x3C, 0x40}});
    tracks_active = 7;
    play_due_events(r, 0x0F);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(track(0)->consumed, 1u);
    EXPECT_EQ(r->next_time, 0x10u);
    EXPECT_EQ(tracks_active, 7);
}

TEST_F(scheduler_test, end_of_track_event_ends_at_its_tick) {
    load({{0x00, 0x90, 0x3C, 0x40, 0x20, 0xFF, 0x2F, 0x00}});
    play_due_events(r, 0);
    EXPECT_EQ(tracks_active, 1);
    EXPECT_EQ(r->next_time, 0x20u);
    play_due_events(r, 0x20);
    EXPECT_EQ(track(0)->state, TRACK_ENDED);
    EXPECT_EQ(track(0)->next_time, 0x20u);
    EXPECT_EQ(tracks_active, 0);
}

// The playback run.
class run_test : public scheduler_test {
protected:
    void add(std::initializer_list<bytes> tracks) {
        for (const bytes& b : tracks) append_track(r, make_track(b));
    }
};

const bytes song = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};

TEST_F(run_test, a_complete_run_calls_the_slots_in_order) {
    add({song});
    mf_division = 96;
    run_playback(r);
    // The file format's default tempo until the first tempo event.
    EXPECT_EQ(calls,
              (strings{"tempo 500000 96", "clock_reset", "all_reset", "play_start", "print Now playing", "timer_start",
                       "wait 0", "note_on 0 60 64", "wait 96", "note_off 0 60 0", "timer_stop", "play_end"}));
    EXPECT_EQ(tracks_active, 0);
}

TEST_F(run_test, a_second_run_replays_from_the_start) {
    add({song, {0x10, 0xC0, 0x05}});
    run_playback(r);
    strings first = calls;
    calls.clear();
    run_playback(r);
    EXPECT_EQ(calls, first);
    EXPECT_NE(std::find(first.begin(), first.end(), "program 0 5"), first.end());
}

TEST_F(run_test, the_first_wait_is_for_the_smallest_first_delta) {
    add({{0x30, 0xC0, 0x01}, {0x10, 0xC1, 0x02}, {}});  // the empty one ends at once, at 0
    run_playback(r);
    EXPECT_EQ(calls, (strings{"clock_reset", "all_reset", "play_start", "print Now playing",
                              // the pass after the track that ended at 16
                              "timer_start", "wait 0", "wait 16", "program 1 2", "wait 16", "wait 48", "program 0 1",
                              "timer_stop", "play_end"}));
}

TEST_F(run_test, a_refused_start_plays_nothing) {
    add({song});
    mf_division = int16_t(0xE728);
    play_start_result = 1;
    run_playback(r);
    EXPECT_EQ(calls, (strings{"tempo 0 -6360", "clock_reset", "all_reset", "play_start", "play_end"}));
}

TEST_F(run_test, a_stop_from_the_wait_ends_in_order) {
    add({song});
    stop_after_waits = 1;
    run_playback(r);
    EXPECT_EQ(calls, (strings{"clock_reset", "all_reset", "play_start", "print Now playing", "timer_start", "wait 0",
                              "note_on 0 60 64", "wait 96", "timer_stop", "play_end"}));
    EXPECT_EQ(track(0)->state, TRACK_ACTIVE);
}

TEST_F(run_test, a_time_code_division_is_announced_once_before_the_clock_reset) {
    add({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}});
    mf_division = int16_t(0xE728);
    run_playback(r);
    EXPECT_EQ(calls, (strings{"tempo 0 -6360", "clock_reset", "all_reset", "play_start", "print Now playing",
                              "timer_start", "wait 0", "tempo 500000 -6360", "timer_stop", "play_end"}));
}

TEST_F(run_test, without_a_wait_slot_only_the_time_code_is_announced) {
    add({song});
    r->Mf_wait_until = nullptr;
    mf_division = -1;
    run_playback(r);
    EXPECT_EQ(calls, strings{"tempo 0 -1"});
    calls.clear();
    mf_division = 96;
    run_playback(r);
    EXPECT_EQ(calls, strings{"tempo 500000 96"});
    calls.clear();
    mf_division = 0;
    run_playback(r);
    EXPECT_TRUE(calls.empty()) << "no time base, no tempo";
}

TEST_F(run_test, null_optional_slots_are_skipped) {
    add({song});
    r->Mf_clock_reset = nullptr;
    r->Mf_all_reset = nullptr;
    r->Mf_play_start = nullptr;
    r->Mf_timer_start = nullptr;
    r->Mf_timer_stop = nullptr;
    r->Mf_play_end = nullptr;
    run_playback(r);
    EXPECT_EQ(calls, (strings{"print Now playing", "wait 0", "note_on 0 60 64", "wait 96", "note_off 0 60 0"}));
}

// Without a track there is nothing to wait for: the run ends at once
// instead of waiting for tick 0xFFFFFFFF.
TEST_F(run_test, a_file_without_tracks_ends_at_once) {
    run_playback(r);
    EXPECT_EQ(r->next_time, 0xFFFFFFFFu);
    EXPECT_EQ(calls, (strings{"clock_reset", "all_reset", "play_start", "print Now playing", "timer_start",
                              "timer_stop", "play_end"}));
}

}  // namespace
}  // namespace midi_test
