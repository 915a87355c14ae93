// Loads a MIDI file with the reader, plays it with a clock that is always on
// time, and prints every channel event and tempo change with its tick:
//   <tick> <kind> <channel> <data...>
// Used by the cross-check against an independent parser.
#include <cstdio>
#include "midi/reader/mfreader.h"
#include "midi/sequencer/sequencer.h"

namespace {
FILE* in = nullptr;
// Tick of the latest wait. The event handlers receive no time of their own, so the printed lines
// take their tick from here.
uint32_t now = 0;

// getc returns a byte as 0 to 255, so 0xFF becomes 255 and stays distinct from the -1 that marks
// the end of input.
int16_t file_getc() {
    int c = std::getc(in);
    return c == EOF ? -1 : int16_t(c);
}
void on_error(const char* m) { std::fprintf(stderr, "Error: %s\n", m); }
// The playback run takes its time base from this global; if it stayed 0, no starting tempo would
// be announced.
void on_header(int16_t, int16_t, int16_t division) { mf_division = division; }
// Returning 0 lets the run go on, while 1 would stop it. The tick is stored before the events due
// at t are played, so they print with the right time.
int16_t wait(uint32_t t) {
    now = t;
    return 0;
}
void tempo(uint32_t t, int16_t) { std::printf("%u tempo %u\n", now, t); }
void ev3(const char* kind, int16_t c, int16_t a, int16_t b) { std::printf("%u %s %d %d %d\n", now, kind, c, a, b); }
void note_on(int16_t c, int16_t a, int16_t b) { ev3("note_on", c, a, b); }
void note_off(int16_t c, int16_t a, int16_t b) { ev3("note_off", c, a, b); }
void key_pressure(int16_t c, int16_t a, int16_t b) { ev3("polytouch", c, a, b); }
void controller(int16_t c, int16_t a, int16_t b) { ev3("control_change", c, a, b); }
void pitch_bend(int16_t c, int16_t a, int16_t b) { ev3("pitchwheel", c, a, b); }
void program(int16_t c, int16_t a) { std::printf("%u program_change %d %d\n", now, c, a); }
void chan_pressure(int16_t c, int16_t a, int16_t) { std::printf("%u aftertouch %d %d\n", now, c, a); }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !(in = std::fopen(argv[1], "rb"))) {
        std::fprintf(stderr, "usage: midi_dump file.mid\n");
        return 2;
    }
    mf_reader* r = reader_new(on_error);
    r->Mf_getc = file_getc;
    r->Mf_on_header = on_header;
    // run_playback skips this slot and the other null ones below.
    r->Mf_clock_reset = nullptr;
    r->Mf_set_tempo = tempo;
    r->Mf_wait_until = wait;
    r->Mf_timer_start = nullptr;
    r->Mf_timer_stop = nullptr;
    r->Mf_all_reset = nullptr;
    r->Mf_note_on = note_on;
    r->Mf_note_off = note_off;
    r->Mf_key_pressure = key_pressure;
    r->Mf_controller = controller;
    r->Mf_pitch_bend = pitch_bend;
    r->Mf_program = program;
    r->Mf_chan_pressure = chan_pressure;
    r->Mf_play_start = nullptr;
    r->Mf_play_end = nullptr;
    // The tracks are held in memory after this, so the file can be closed before playback.
    mfread(r);
    std::fclose(in);
    run_playback(r);
    reader_delete(&r);
    return 0;
}
