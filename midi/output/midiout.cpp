// Channel messages to the driver's MIDI input, the channel reset, and the
// patch loading that starts playing.
#include "dos/far.h"
#include "driver/pvdriver.h"
#include "midi/msg.h"
#include "midi/output/output.h"
#include "midi/reader/mfreader.h"

namespace {

enum : uint16_t {
    FN_TRACK_SCAN = 10,
    FN_LOAD_PATCHES = 14,
    FN_MIDI_BYTE = 16,
    FN_RESET = 18,
    FN_PATCHES_BEGIN = 26,
    FN_PLAY_END = 27,
};

const char signature[] = "PALVOREN";

// One driver function with the registers it takes (ES = ours and DI = 0
// when it takes no far pointer), through the gate's far call; what the
// driver need not keep is saved around it, as for a MIDI byte.
void driver_call(uint16_t fn, uint32_t bx_dx = 0, far_ptr es_di = 0) {
    uint32_t ax = fn, bx = bx_dx >> 16, dx = uint16_t(bx_dx), di = far_off(es_di);
    uint16_t es = es_di ? far_seg(es_di) : my_ds();
    asm volatile(PV_GATE_SAVE
                 "movw %w[es], %%es\n\t"
                 "xorl %%ecx, %%ecx\n\t" PV_GATE_CALL_RESTORE
                 : "+a"(ax), "+b"(bx), "+d"(dx), "+D"(di)
                 : [hook] "m"(pv_hook), [es] "S"(es)
                 : "ecx", "memory", "cc");
}

// One channel message, each byte through function 16 (AX = 16, CX = the
// byte), under one save: the driver keeps SI, DI and BP, so the data bytes
// wait there between the calls. What it need not keep and the compiler
// relies on is put back once: the flags, the high halves (ESI and EDI are
// outputs here, so the compiler knows), EBP, and ES = DS. FS is loaded by
// every far access before its use and GS is not used, so neither is saved.
// d2 < 0: a message of two bytes.
__attribute__((noinline, regparm(3))) void send_msg(uint16_t status, int16_t d1, int16_t d2) {
    if (!pv_hook) return;
    uint32_t cx = status, si = uint16_t(d1), di = uint16_t(d2);
    asm volatile(
        "pushfl\n\t"
        "pushl %%ebp\n\t"
        "movw $16, %%ax\n\t"
        "lcallw *%[hook]\n\t"
        "movw $16, %%ax\n\t"
        "movw %%si, %%cx\n\t"
        "lcallw *%[hook]\n\t"
        "testw %%di, %%di\n\t"
        "js 1f\n\t"
        "movw $16, %%ax\n\t"
        "movw %%di, %%cx\n\t"
        "lcallw *%[hook]\n"
        "1:\n\t"
        "pushw %%ds\n\t"
        "popw %%es\n\t"
        "popl %%ebp\n\t"
        "popfl"
        : "+c"(cx), "+S"(si), "+D"(di)
        : [hook] "m"(pv_hook)
        : "eax", "ebx", "edx", "memory", "cc");
}

}  // namespace

// One byte alone, through the same gate as a message's.
int16_t send_midi_byte(uint16_t byte) {
    if (pv_hook) {
        uint32_t ax = FN_MIDI_BYTE, cx = byte;
        asm volatile(PV_GATE_SAVE PV_GATE_CALL_RESTORE
                     : "+a"(ax), "+c"(cx)
                     : [hook] "m"(pv_hook)
                     : "ebx", "edx", "memory", "cc");
    }
    return 0;
}

void send_note_off(int16_t chan, int16_t key, int16_t velocity) { send_msg(0x80 + chan, key, velocity); }
void send_note_on(int16_t chan, int16_t key, int16_t velocity) { send_msg(0x90 + chan, key, velocity); }
void send_key_pressure(int16_t chan, int16_t key, int16_t pressure) { send_msg(0xA0 + chan, key, pressure); }
void send_controller(int16_t chan, int16_t number, int16_t value) { send_msg(0xB0 + chan, number, value); }
void send_pitch_bend(int16_t chan, int16_t low7, int16_t high7) { send_msg(0xE0 + chan, low7, high7); }

void send_program(int16_t chan, int16_t program) { send_msg(0xC0 + chan, program, -1); }

// The scheduler's third value is always 0 and is not sent.
void send_chan_pressure(int16_t chan, int16_t pressure, int16_t) { send_msg(0xD0 + chan, pressure, -1); }

void reset_all_channels() {
    // All sound off, reset controllers, then pitch-bend range 2 semitones
    // through registered parameter 0, which stays selected.
    static constexpr uint8_t resets[6][2] = {{120, 0}, {121, 0}, {100, 0}, {101, 0}, {6, 2}, {38, 0}};
    if (pv_hook) driver_call(FN_RESET);
    for (uint16_t chan = 0; chan < 16; chan++)
        for (const auto& c : resets) send_controller(chan, c[0], c[1]);
}

int16_t output_start(mf_reader* reader) {
    // The first of vectors 0x78..0x7F whose segment carries the signature
    // at 0x0103 holds the driver's entry.
    uint16_t v = 0x78;
    for (; v <= 0x7F; v++) {
        pv_hook = getvect(v);
        if (my_strncmp(make_far(far_seg(pv_hook), 0x0103), to_far(signature), 8) == 0) break;
    }
    if (v > 0x7F) {
        pv_hook = 0;
        msg_printf("Couldn't find Palvoren");
        return 1;
    }
    msg_printf("Palvoren is now loading instrument patches");
    driver_call(FN_PATCHES_BEGIN);
    reset_all_channels();
    // An empty track chunk has no block to scan.
    for (mf_track* t = reader->tracks; t; t = t->next)
        if (t->length) driver_call(FN_TRACK_SCAN, t->length, t->data.p);
    driver_call(FN_LOAD_PATCHES);
    return 0;
}

void output_end() {
    reset_all_channels();
    if (pv_hook) driver_call(FN_PLAY_END);
}
