// The driver's call gate and the wrappers of the functions the players use.
// Each wrapper loads exactly the registers of the driver's function table;
// ES:DI is 0:0 for the functions that take no record.
#include "driver/pvdriver.h"

far_ptr pv_hook;

void pv_gate(regs& r) { farcall(pv_hook, &r, &r); }

// One driver call: AX = fn, CX, BX, DX, and ES:DI = es_di (0:0 when
// there is no record). Returns DX:AX. The far call is made here and not
// through a register image. Kept out of line, with its first arguments in
// registers: every wrapper shares it.
__attribute__((noinline, regparm(3))) static uint32_t call(uint16_t fn, uint16_t cx, uint16_t bx, uint16_t dx,
                                                           far_ptr es_di) {
    uint16_t ax = fn;
    asm volatile(PV_GATE_SAVE "movw %%si, %%es\n\t" PV_GATE_CALL_RESTORE
                 : "+a"(ax), "+d"(dx), "+c"(cx), "+b"(bx)
                 : "S"(far_seg(es_di)), "D"(far_off(es_di)), [hook] "m"(pv_hook)
                 : "memory", "cc");
    return uint32_t(dx) << 16 | ax;
}

int16_t pv_start_digital(far_ptr sound_struct) { return int16_t(call(0, 0, 0, 0, sound_struct)); }
void pv_set_pan(uint16_t voice, uint16_t pan) { call(2, voice, pan, 0, 0); }
void pv_set_volume(uint16_t voice, uint16_t volume) { call(3, voice, volume, 0, 0); }
void pv_pause_digital(uint16_t voice) { call(5, voice, 0, 0, 0); }
void pv_restart_digital(uint16_t voice) { call(6, voice, 0, 0, 0); }
void pv_stop_digital(uint16_t voice) { call(7, voice, 0, 0, 0); }

// Counts and card addresses travel in BX:DX (high word in BX) and come
// back in DX:AX (high word in DX).
uint32_t pv_allocate_memory(uint32_t bytes) { return call(19, 0, uint16_t(bytes >> 16), uint16_t(bytes), 0); }
void pv_free_memory(uint32_t address) { call(20, 0, uint16_t(address >> 16), uint16_t(address), 0); }
