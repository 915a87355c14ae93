// The playback clock: channel 0 of the interval timer sped up to about
// 120 Hz, its interrupt turning elapsed microseconds into MIDI ticks.
#include "dos/far.h"
#include "dos/port.h"
#include "dos/rt.h"
#include "dos/thunks.h"
#include "driver/pvdriver.h"
#include "midi/output/output.h"

enum : uint16_t {
    PIT_COMMAND = 0x43,
    PIT_CHANNEL0 = 0x40,
    PIT_MODE = 0x36,      // channel 0, low then high byte, square wave, binary
    PLAY_DIVISOR = 9944,  // about 119.99 Hz
    PIC_COMMAND = 0x20,
    PIC_EOI = 0x20,
    TIMER_VECTOR = 8,
};

volatile uint32_t old_timer_vector = 0;
uint32_t tick_increment_us = 8334;  // 9944 counts of 1.193182 MHz
volatile uint32_t tick_accum_us = 0;
volatile uint32_t tick_count = 0;
volatile uint32_t us_per_tick = 4800;
volatile uint16_t stop_requested = 0;

// Timer counts played since the previous handler was last chained. Chaining
// once per 65536 counts keeps the BIOS time of day at its standard rate.
static volatile uint16_t chain_counts = 0;

uint32_t timer_isr() {
    uint32_t acc = tick_accum_us + tick_increment_us;
    uint32_t per = us_per_tick;
    if (acc > per) {
        tick_count = tick_count + acc / per;
        acc %= per;
    }
    tick_accum_us = acc;

    uint16_t before = chain_counts;
    uint16_t after = uint16_t(before + PLAY_DIVISOR);
    chain_counts = after;
    if (after < before && old_timer_vector) return old_timer_vector;  // passed 65536
    outb(PIC_COMMAND, PIC_EOI);
    return 0;
}

// timer_isr needs a few words of stack.
PV_IRQ_THUNK(timer_entry, timer_isr, 64);

void reset_clock() {
    tick_count = 0;
    tick_accum_us = 0;
}

void set_tempo(uint32_t tempo, int16_t division) {
    uint32_t per;
    if (division > 0) {
        per = tempo / uint32_t(division);
    } else {
        uint16_t fps = uint16_t(-int16_t(int8_t(uint16_t(division) >> 8)));
        uint16_t ticks = uint16_t(division) & 0x7F;
        uint16_t rate = uint16_t(fps * ticks);
        if (rate == 0) return;  // no time base: keep the tempo we had
        per = 1000000UL / rate;
    }
    if (per == 0) per = 1;
    us_per_tick = per;
}

int16_t wait_until_tick(uint32_t target) {
    for (;;) {
        if (kbhit()) return 1;
        if (stop_requested) return 1;
        if (tick_count >= target) return 0;
    }
}

void timer_start() {
    old_timer_vector = getvect(TIMER_VECTOR);
    setvect(TIMER_VECTOR, thunk_far(timer_entry));
    outb(PIT_COMMAND, PIT_MODE);
    outb(PIT_CHANNEL0, PLAY_DIVISOR & 0xFF);
    outb(PIT_CHANNEL0, PLAY_DIVISOR >> 8);
}

void timer_stop() {
    outb(PIT_COMMAND, PIT_MODE);
    outb(PIT_CHANNEL0, 0);
    outb(PIT_CHANNEL0, 0);
    if (old_timer_vector) setvect(TIMER_VECTOR, old_timer_vector);
}
