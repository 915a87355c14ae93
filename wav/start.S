// PVWAV.COM's entry. DOS leaves CS = DS = ES = SS = the PSP's segment and
// gives us the largest free block: check that it holds the image, BSS and
// stack, clear BSS, fill the stack with a pattern, give the rest back, run
// main and exit with its result.
// The player reads its command tail itself, so no argv is built.
    .section .startup, "ax"
    .code16
    .globl _start
_start:
    cld
    movw %cs, %ax
    movw 2, %bx                 // PSP: first segment past our block
    subw %ax, %bx
    cmpw $_end_paras, %bx
    jb no_room
    movl $_stack_top, %esp      // the high half of ESP stays 0
    movw $_bss_start, %di
    movw $_bss_end, %cx
    subw %di, %cx
    shrw $1, %cx
    xorw %ax, %ax
    rep stosw
    movw $_stack_words, %cx     // DI = _bss_end: the stack gets a pattern,
    movw $0x5aa5, %ax           // so that tests can read how deep it went
    rep stosw
    movw $_end_paras, %bx       // ES = PSP: keep only what we use
    movb $0x4a, %ah
    int $0x21
    calll main
    movb $0x4c, %ah
    int $0x21
no_room:
    movw $2, %bx
    movw $no_room_text, %dx
    movw $no_room_end - no_room_text, %cx
    movb $0x40, %ah
    int $0x21
    movw $0x4c08, %ax
    int $0x21
no_room_text:
    .ascii "Not enough memory\r\n"
no_room_end:

    .section .note.GNU-stack, "", @progbits
