// intcall and farcall: load every register from a register image, make the
// call, store every register into the out image (which may be the in one).
// The caller's IF and DF survive: interrupts stay as they were, and g++ code
// needs DF clear.
//
// Frame after the prologue: 0 gs, 2 fs, 4 es, 6 ds, 8 edi, 12 esi, 16 ebx,
// 20 ebp, 24 eflags, 28 return, 32 int_no/entry, 36 in, 40 out.
    .code16

    .macro PROLOGUE
    pushfl
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    .endm

    // Pushes the image of in (flags with the caller's IF, without TF), then
    // pops it into the registers.
    .macro LOAD_IMAGE
    movl 36(%esp), %esi
    movl 40(%esi), %eax
    andw $0xfcff, %ax
    movw 24(%esp), %dx
    andw $0x0200, %dx
    orw %dx, %ax
    pushl %eax
    pushw 38(%esi)
    pushw 36(%esi)
    pushw 34(%esi)
    pushw 32(%esi)
    pushl 28(%esi)
    pushl 24(%esi)
    pushl 20(%esi)
    pushl 16(%esi)
    pushl 12(%esi)
    pushl 8(%esi)
    pushl 4(%esi)
    pushl 0(%esi)
    popal
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popfl
    .endm

    // Stores the registers as an image on the stack, copies it to out
    // (unless null) and returns.
    .macro STORE_IMAGE_AND_RETURN
    pushfl
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushal
    movw %ss, %ax
    movw %ax, %ds
    movw %ax, %es
    movl 84(%esp), %edi
    testl %edi, %edi
    jz 1f
    movw %sp, %si
    movw $11, %cx
    cld
    rep movsl
1:  addl $44, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    popfl
    retl
    .endm

    .section .text.intcall, "ax"
    .globl intcall
    .type intcall, @function
// void intcall(uint8_t int_no, const regs* in, regs* out)
intcall:
    PROLOGUE
    // The stub carries the number; rewrite it only when it changes, so
    // repeated calls of one service leave the code page alone.
    movb 32(%esp), %al
    cmpb %al, int_number
    je 2f
    movb %al, int_number
    jmp 2f
2:  LOAD_IMAGE
    callw int_stub
    jmp store_image

int_stub:
    .byte 0xcd                  // int imm8, never the one-byte int3 form
int_number:
    .byte 0x21
    retw
    .size intcall, . - intcall

    .section .text.farcall, "ax"
    .globl farcall
    .type farcall, @function
// void farcall(uint32_t entry, const regs* in, regs* out)
farcall:
    PROLOGUE
    LOAD_IMAGE
    lcallw *%ss:32(%esp)
store_image:
    STORE_IMAGE_AND_RETURN
    .size farcall, . - farcall

    .section .note.GNU-stack, "", @progbits
