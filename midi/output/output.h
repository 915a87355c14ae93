// MIDI output to the resident driver and the interrupt clock that paces it.
// Each function here fills one handler slot of the reader (see pvmidi.cpp).
#pragma once
#include <stdint.h>

struct mf_reader;

// Output through driver function 16; every call is skipped while no driver
// is known. The senders have the types of their slots, whose results nobody
// reads. Data bytes go out as they stand in the file, unmasked.
int16_t send_midi_byte(uint16_t byte);
void send_note_off(int16_t chan, int16_t key, int16_t velocity);
void send_note_on(int16_t chan, int16_t key, int16_t velocity);
void send_key_pressure(int16_t chan, int16_t key, int16_t pressure);
void send_controller(int16_t chan, int16_t number, int16_t value);
void send_program(int16_t chan, int16_t program);
void send_chan_pressure(int16_t chan, int16_t pressure, int16_t unused);
void send_pitch_bend(int16_t chan, int16_t low7, int16_t high7);
void reset_all_channels();
int16_t output_start(mf_reader* reader);  // 0 = play, 1 = no driver
void output_end();

// The clock. The handler shares these with the foreground; each 32-bit value
// is read and replaced with one 32-bit move.
extern volatile uint32_t old_timer_vector;
extern uint32_t tick_increment_us;
extern volatile uint32_t tick_accum_us;
extern volatile uint32_t tick_count;
extern volatile uint32_t us_per_tick;
extern volatile uint16_t stop_requested;

void reset_clock();
void set_tempo(uint32_t tempo, int16_t division);
int16_t wait_until_tick(uint32_t target);
void timer_start();
void timer_stop();
// Body of the INT 8 entry: the far address of the handler to chain to, or 0
// when it has sent the end of interrupt itself.
uint32_t timer_isr();
