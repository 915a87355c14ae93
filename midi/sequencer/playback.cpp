// Playback run: prepares the tracks, starts the clock and the output
// through the slots, plays to the end or a stop, and shuts both down.
#include "midi/msg.h"
#include "midi/sequencer/sequencer.h"

void run_playback(mf_reader* reader) {
    uint32_t earliest = 0xFFFFFFFFu;
    int16_t any_active = 0;
    for (mf_track* t = reader->tracks; t; t = t->next) {
        t->cursor = t->data;
        t->consumed = 0;
        t->running_status = 0;
        t->state = TRACK_ACTIVE;
        t->next_time = track_varlen(t);
        if (t->next_time < earliest) earliest = t->next_time;
        if (t->state == TRACK_ACTIVE) any_active = 1;
    }
    reader->next_time = earliest;

    // Until a file's first tempo event, a quarter note lasts 500000 us (120
    // beats a minute); a time-code division sets its own time base, and a
    // division of 0 has none.
    if (reader->Mf_set_tempo && mf_division != 0) reader->Mf_set_tempo(mf_division < 0 ? 0 : 500000, mf_division);
    if (!reader->Mf_wait_until) return;
    if (reader->Mf_clock_reset) reader->Mf_clock_reset();
    if (reader->Mf_all_reset) reader->Mf_all_reset();
    if (reader->Mf_play_start && reader->Mf_play_start(reader) != 0) {
        if (reader->Mf_play_end) reader->Mf_play_end();
        return;
    }
    msg_printf("Now playing");
    if (reader->Mf_timer_start) reader->Mf_timer_start();

    // With no track left to play there is nothing to wait for (a file without
    // tracks would otherwise wait for tick 0xFFFFFFFF).
    tracks_active = any_active;
    while (tracks_active) {
        if (reader->Mf_wait_until(reader->next_time) != 0) break;
        play_due_events(reader, reader->next_time);
    }

    if (reader->Mf_timer_stop) reader->Mf_timer_stop();
    if (reader->Mf_play_end) reader->Mf_play_end();
}
