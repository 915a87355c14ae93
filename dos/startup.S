// Program entry. DOS leaves CS = DS = ES = SS = the PSP's segment and gives
// us the largest free block; take what the image needs, give back the rest.
    .section .startup, "ax"
    .code16
    .globl _start
_start:
    cld
    movw %cs, %ax
    movw 2, %bx                 // PSP: first segment past our block
    subw %ax, %bx
    cmpw $_end_paras, %bx
    jb 1f
    movl $_stack_top, %esp      // the high half of ESP stays 0
    movw $_bss_start, %di
    movw $_bss_end, %cx
    subw %di, %cx
    shrw $1, %cx
    xorw %ax, %ax
    rep stosw
    movw $_stack_words, %cx     // DI = _bss_end: the stack gets the guard pattern
    movw $0x5aa5, %ax
    rep stosw
    movw $_end_paras, %bx       // ES = PSP: shrink our block so DOS can lend memory
    movb $0x4a, %ah
    int $0x21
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
1:  movw $2, %bx
    movw $no_memory, %dx
    movw $no_memory_end - no_memory, %cx
    movb $0x40, %ah
    int $0x21
    movw $0x4c08, %ax
    int $0x21
no_memory:
    .ascii "Not enough memory\r\n"
no_memory_end:

    .section .note.GNU-stack, "", @progbits
