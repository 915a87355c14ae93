// The sound card's resident driver as both players see it: discovery, the
// far-call gate and the wrappers of the functions the players use.
#pragma once
#include <stdint.h>
#include "dos/far.h"
#include "dos/regs.h"

// The wrappers take their arguments in registers: each call site saves
// its pushes and the stack adjustment.
#define PV_DRV __attribute__((regparm(3)))

// Far address of the driver's entry; 0 while no driver has been found.
extern far_ptr pv_hook;

// The far call into the driver, for inline assembly that has loaded the
// registers of the function: the driver keeps only DS, SS, SP, BP, SI and
// DI, so everything else the compiler relies on (the flags, the high
// halves, ES, FS, GS) is saved around it. The statement names pv_hook as
// the memory operand [hook].
#define PV_GATE_SAVE "pushfl\n\tpushl %%ebp\n\tpushl %%esi\n\tpushl %%edi\n\tpushw %%es\n\tpushw %%fs\n\tpushw %%gs\n\t"
#define PV_GATE_CALL_RESTORE \
    "lcallw *%[hook]\n\tpopw %%gs\n\tpopw %%fs\n\tpopw %%es\n\tpopl %%edi\n\tpopl %%esi\n\tpopl %%ebp\n\tpopfl"

// Far call to pv_hook with AX = r.ax and the other registers of r;
// the registers after the call come back in r.
void pv_gate(regs& r);

// Search vectors 0x78..0x7F for the signature; sets pv_hook (0 when none).
void find_driver();

PV_DRV int16_t pv_start_digital(far_ptr sound_struct);       // 0: ES:DI = record; voice or -1
PV_DRV void pv_set_pan(uint16_t voice, uint16_t pan);        // 2
PV_DRV void pv_set_volume(uint16_t voice, uint16_t volume);  // 3
PV_DRV void pv_pause_digital(uint16_t voice);                // 5
PV_DRV void pv_restart_digital(uint16_t voice);              // 6
PV_DRV void pv_stop_digital(uint16_t voice);                 // 7
PV_DRV uint32_t pv_allocate_memory(uint32_t bytes);          // 19: BX:DX in, DX:AX out
PV_DRV void pv_free_memory(uint32_t address);                // 20: BX:DX

// Discovery's two primitives (find_driver.cpp), shared with the WAV player.
// The far address held in an interrupt vector (INT 21h AH=35h).
far_ptr getvect(uint16_t int_number);
// Compare over the bytes of str2 up to and including its NUL, at most len;
// str1 needs no terminator. The difference of the last bytes compared
// (unsigned), 0 when they all agree.
int16_t my_strncmp(far_ptr str1, far_ptr str2, uint16_t len);
