// PVMIDI.COM: reads a Standard MIDI File into memory and plays it through
// the resident driver's MIDI input, paced by the sped-up timer.
#include <stdint.h>
#include "dos/rt.h"
#include "midi/msg.h"
#include "midi/reader/mfreader.h"
#include "midi/sequencer/sequencer.h"
#include "midi/output/output.h"

// 2 KB of stack: the deepest path, a message formatted into msg_printf's
// buffer, takes about half. The program tests watch how deep it goes.
asm(".globl pv_stack_size\n.set pv_stack_size, 0x800\n");

FILE* midi_fp = nullptr;
int16_t mf_format = 0;
int16_t mf_ntracks = 0;

// The reader being loaded, for a read error found in the byte source.
static mf_reader* loading = nullptr;

// -1 at the end stays -1 (the stream keeps its end); a DOS read error is
// no end of the file, so it is reported and ends the program.
int16_t midi_file_getc() {
    int c = getc(midi_fp);
    if (c < 0 && ferror(midi_fp)) reader_fail(loading, "Read error, midi file not read whole");
    return int16_t(c);
}

void print_error(const char* message) {
    msg_printf("Error: %s\n", message);
}

void store_header(int16_t format, int16_t ntracks, int16_t division) {
    mf_format = format;
    mf_ntracks = ntracks;
    mf_division = division;
}

// Runs from INT 23h inside a DOS call; the wait sees the flag and playing
// ends in order, so the program goes on.
int on_ctrl_break() {
    stop_requested = 1;
    return 1;
}

void install_handlers(mf_reader* r) {
    r->Mf_getc = midi_file_getc;
    r->Mf_on_header = store_header;
    r->Mf_clock_reset = reset_clock;
    r->Mf_set_tempo = set_tempo;
    r->Mf_wait_until = wait_until_tick;
    r->Mf_timer_start = timer_start;
    r->Mf_timer_stop = timer_stop;
    r->Mf_all_reset = reset_all_channels;
    r->Mf_note_on = send_note_on;
    r->Mf_note_off = send_note_off;
    r->Mf_key_pressure = send_key_pressure;
    r->Mf_controller = send_controller;
    r->Mf_pitch_bend = send_pitch_bend;
    r->Mf_program = send_program;
    r->Mf_chan_pressure = send_chan_pressure;
    r->Mf_play_start = output_start;
    r->Mf_play_end = output_end;
}

int main(int argc, char** argv) {
    ctrlbrk(on_ctrl_break);
    set_break_check(1);

    if (argc != 2) {
        eprintf("usage: %s filename.mid\n", argv[0]);
        return 0;
    }
    midi_fp = fopen(argv[1], "rb");
    if (!midi_fp) {
        eprintf("%s: unable to open file %s for reading.\n", argv[0], argv[1]);
        return 1;
    }

    mf_reader* reader = reader_new(print_error);
    loading = reader;
    install_handlers(reader);
    mfread(reader);
    fclose(midi_fp);

    run_playback(reader);

    reader_free_tracks(reader);
    reader_delete(&reader);

    // The keys that stopped playing never reach the shell.
    while (kbhit()) getch();
    return 0;
}
