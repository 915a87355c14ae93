// PVWAV.COM's entry. DOS leaves CS = DS = ES = SS = the PSP's segment and
// gives us the largest free block: check that it holds the image, BSS and
// stack, clear BSS, fill the stack with a pattern, give the rest back, run
// main and exit with its result.
// The player reads its command tail itself, so no argv is built.
#include "dos/startup.inc"
    .section .startup, "ax"
    .code16
    .globl _start
_start:
    pv_take_block no_room
    calll main
    movb $0x4c, %ah
    int $0x21
no_room:
    pv_no_room

    .section .note.GNU-stack, "", @progbits
