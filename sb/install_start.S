// PVSB.COM's entry (past the resident part, so it is not kept): take the
// block, clear BSS, run the installer and exit with its result.
#include "dos/startup.inc"
    .text
    .code16
    .globl install_entry
install_entry:
    pv_take_block no_room
    calll main
    movb $0x4c, %ah
    int $0x21
no_room:
    pv_no_room

    .section .note.GNU-stack, "", @progbits
