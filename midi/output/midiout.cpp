// Channel messages to the driver's MIDI input, the channel reset, and the
// patch loading that starts playing.
#include "midi/output/output.h"
#include "midi/reader/mfreader.h"
#include "midi/msg.h"
#include "driver/pvdriver.h"
#include "dos/regs.h"
#include "dos/far.h"

namespace {

enum : uint16_t {
    FN_TRACK_SCAN = 10,
    FN_LOAD_PATCHES = 14,
    FN_MIDI_BYTE = 16,
    FN_RESET = 18,
    FN_PATCHES_BEGIN = 26,
    FN_PLAY_END = 27,
};

// Only the registers a function names are set; the gate loads ES as well,
// so it is given the program's own segment unless a track says otherwise.
void driver_call(uint16_t fn) {
    regs r;
    initregs(&r);
    r.ax = fn;
    pv_gate(r);
}

const char signature[] = "PALVOREN";

bool signed_at(far_ptr entry) {
    far_ptr p = make_far(far_seg(entry), 0x0103);
    for (uint16_t i = 0; i < 8; i++)
        if (peek<uint8_t>(p + i) != uint8_t(signature[i])) return false;
    return true;
}

void send3(uint16_t status, int16_t a, int16_t b) {
    send_midi_byte(status);
    send_midi_byte(a);
    send_midi_byte(b);
}

}  // namespace

int16_t send_midi_byte(uint16_t byte) {
    if (pv_hook) {
        regs r;
        initregs(&r);
        r.ax = FN_MIDI_BYTE;
        r.cx = byte;
        pv_gate(r);
    }
    return 0;
}

void send_note_off(int16_t chan, int16_t key, int16_t velocity) { send3(0x80 + chan, key, velocity); }
void send_note_on(int16_t chan, int16_t key, int16_t velocity) { send3(0x90 + chan, key, velocity); }
void send_key_pressure(int16_t chan, int16_t key, int16_t pressure) { send3(0xA0 + chan, key, pressure); }
void send_controller(int16_t chan, int16_t number, int16_t value) { send3(0xB0 + chan, number, value); }
void send_pitch_bend(int16_t chan, int16_t low7, int16_t high7) { send3(0xE0 + chan, low7, high7); }

void send_program(int16_t chan, int16_t program) {
    send_midi_byte(0xC0 + chan);
    send_midi_byte(program);
}

// The scheduler's third value is always 0 and is not sent.
void send_chan_pressure(int16_t chan, int16_t pressure, int16_t) {
    send_midi_byte(0xD0 + chan);
    send_midi_byte(pressure);
}

void reset_all_channels() {
    // All sound off, reset controllers, then pitch-bend range 2 semitones
    // through registered parameter 0, which stays selected.
    static constexpr uint8_t resets[6][2] = {{120, 0}, {121, 0}, {100, 0}, {101, 0}, {6, 2}, {38, 0}};
    if (pv_hook) driver_call(FN_RESET);
    for (uint16_t chan = 0; chan < 16; chan++)
        for (const auto& c : resets) send_controller(chan, c[0], c[1]);
}

int16_t output_start(mf_reader* reader) {
    // The first signed vector of 0x78..0x7F holds the driver's entry.
    pv_hook = 0;
    for (uint8_t v = 0x78; v <= 0x7F; v++) {
        regs r;
        initregs(&r);
        r.ah = 0x35;
        r.al = v;
        intcall(0x21, &r, &r);
        pv_hook = make_far(r.es, r.bx);
        if (signed_at(pv_hook)) break;
        pv_hook = 0;
    }
    if (!pv_hook) {
        msg_printf("Couldn't find Palvoren");
        return 1;
    }
    msg_printf("Palvoren is now loading instrument patches");
    driver_call(FN_PATCHES_BEGIN);
    reset_all_channels();
    for (mf_track* t = reader->tracks; t; t = t->next) {
        regs r;
        initregs(&r);
        r.ax = FN_TRACK_SCAN;
        r.es = far_seg(t->data.p);
        r.di = far_off(t->data.p);
        r.bx = uint16_t(t->length >> 16);
        r.dx = uint16_t(t->length);
        pv_gate(r);
    }
    driver_call(FN_LOAD_PATCHES);
    return 0;
}

void output_end() {
    reset_all_channels();
    if (pv_hook) driver_call(FN_PLAY_END);
}
