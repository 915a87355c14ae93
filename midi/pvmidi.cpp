// PVMIDI.COM: reads a Standard MIDI File into memory and plays it through
// the resident driver's MIDI input, paced by the sped-up timer.
#include <stdint.h>
#include "dos/critical.h"
#include "dos/rt.h"
#include "midi/msg.h"
#include "midi/output/output.h"
#include "midi/reader/mfreader.h"
#include "midi/sequencer/sequencer.h"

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

// Keys pressed while the program ran never reach the shell: every way
// out takes them (an extended key's two codes one after the other).
static void drain_keys() {
    while (kbhit()) getch();
}

// The reader ends the program right after this: the keys go with it.
void print_error(const char* message) {
    msg_printf("Error: %s\n", message);
    drain_keys();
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

namespace {
// The slots from Mf_on_header to Mf_play_end, in the record's order: one
// copy fills them all.
struct slot_table {
    mf_header_fn on_header;
    mf_void_fn clock_reset;
    mf_tempo_fn set_tempo;
    mf_wait_fn wait_until;
    mf_void_fn timer_start, timer_stop, all_reset;
    mf_chan3_fn note_on, note_off, key_pressure, controller, pitch_bend;
    mf_chan2_fn program;
    mf_chan3_fn chan_pressure;
    mf_start_fn play_start;
    mf_void_fn play_end;
};
static_assert(sizeof(slot_table) ==
              offsetof(mf_reader, Mf_play_end) + sizeof(mf_void_fn) - offsetof(mf_reader, Mf_on_header));
constexpr slot_table handlers = {
    store_header,       reset_clock,        set_tempo,     wait_until_tick,   timer_start,     timer_stop,
    reset_all_channels, send_note_on,       send_note_off, send_key_pressure, send_controller, send_pitch_bend,
    send_program,       send_chan_pressure, output_start,  output_end,
};
}  // namespace

void install_handlers(mf_reader* r) {
    r->Mf_getc = midi_file_getc;
    // Mf_on_error stays as reader_new set it.
    memcpy(&r->Mf_on_header, &handlers, sizeof handlers);
}

int main(int argc, char** argv) {
    ctrlbrk(on_ctrl_break);
    set_break_check(1);
    // Fail, not DOS's abort, which would end the program past every restore:
    // the reader then ends it in its own words, BREAK put back.
    setvect(0x24, make_far(my_ds(), uint16_t(uintptr_t(pv_critical_fail))));

    if (argc != 2) {
        text_eprintf("usage: %s filename.mid\n", argv[0]);
        drain_keys();
        return 0;
    }
    midi_fp = fopen(argv[1], "rb");
    if (!midi_fp) {
        text_eprintf("%s: unable to open file %s for reading.\n", argv[0], argv[1]);
        drain_keys();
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
    drain_keys();
    return 0;
}
