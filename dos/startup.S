// Program entry. DOS leaves CS = DS = ES = SS = the PSP's segment and gives
// us the largest free block; take what the image needs, give back the rest.
#include "dos/startup.inc"
    .section .startup, "ax"
    .code16
    .globl _start
_start:
    pv_take_block 1f
    // argv[0]: the program's path after the environment strings (DOS 3+):
    // an empty string ends them, then a word count and the path.
    movw 0x2c, %ax
    testw %ax, %ax
    jz 4f
    movw %ax, %fs
    xorw %si, %si
2:  cmpb $0, %fs:(%si)
    je 3f
5:  incw %si                    // skip one string
    cmpw $0x7ff0, %si
    jae 4f
    cmpb $0, %fs:-1(%si)
    jne 5b
    jmp 2b
3:  cmpw $0, %fs:1(%si)
    je 4f
    addw $3, %si
    movw $pv_program_path, %di
    movw $79, %cx               // the last byte stays 0
6:  movb %fs:(%si), %al
    movb %al, (%di)
    incw %si
    incw %di
    testb %al, %al
    loopnz 6b
4:  calll pv_crt_start          // builds argv, runs main, exits
1:  pv_no_room

    .section .note.GNU-stack, "", @progbits
