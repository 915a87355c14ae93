// The driver's call gate and the wrappers of the functions the players use.
// Each wrapper loads exactly the registers of the driver's function table;
// every other general register goes in as zero.
#include "driver/pvdriver.h"

far_ptr pv_hook;

void pv_gate(regs& r) { farcall(pv_hook, &r, &r); }

static void call(regs& r, uint16_t fn, uint16_t cx, uint16_t bx, uint16_t dx) {
    initregs(&r);
    r.ax = fn;
    r.cx = cx;
    r.bx = bx;
    r.dx = dx;
    pv_gate(r);
}

static void voice_call(uint16_t fn, uint16_t voice, uint16_t arg) {
    regs r;
    call(r, fn, voice, arg, 0);
}

int16_t pv_start_digital(far_ptr sound_struct) {
    regs r;
    initregs(&r);
    r.ax = 0;
    r.es = far_seg(sound_struct);
    r.di = far_off(sound_struct);
    pv_gate(r);
    return int16_t(r.ax);
}

void pv_set_pan(uint16_t voice, uint16_t pan) { voice_call(2, voice, pan); }
void pv_set_volume(uint16_t voice, uint16_t volume) { voice_call(3, voice, volume); }
void pv_pause_digital(uint16_t voice) { voice_call(5, voice, 0); }
void pv_restart_digital(uint16_t voice) { voice_call(6, voice, 0); }
void pv_stop_digital(uint16_t voice) { voice_call(7, voice, 0); }

// Counts and card addresses travel in BX:DX (high word in BX) and come
// back in DX:AX (high word in DX).
uint32_t pv_allocate_memory(uint32_t bytes) {
    regs r;
    call(r, 19, 0, uint16_t(bytes >> 16), uint16_t(bytes));
    return (uint32_t(r.dx) << 16) | r.ax;
}

void pv_free_memory(uint32_t address) {
    regs r;
    call(r, 20, 0, uint16_t(address >> 16), uint16_t(address));
}
