// PVSB's resident entries: the signature at 103h, the driver's far-call
// gate, the sound card's interrupt, the far call to the program's
// callback and the copy loops that fill the DMA buffer.
//
// The gate and the interrupt share one private stack: the gate runs with
// interrupts off, and the interrupt handler never enables them, so they
// never meet; a "busy" flag keeps a callback that enables them anyway from
// breaking in.
    .code16
    .section .startup, "ax"
    .globl _start
_start:
    jmp install_entry
    .org 3
    .ascii "PALVOREN"
    .globl pvsb_mark
pvsb_mark:
    .ascii "PVSB"

    .text
// ---- the gate: AX = function, arguments in registers ----
// Frame on the caller's stack: pushal image, GS, FS, ES, DS, EFLAGS: the
// layout of struct regs, copied to gate_regs and back.
    .globl pvsb_gate
pvsb_gate:
    pushfl
    cli
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushal
    movw %cs, %ax
    movw %ax, %ds
    cmpb $0, busy
    jne gate_busy
    movb $1, busy
    movw %ss, caller_ss
    movl %esp, caller_esp
    movw %ax, %es
    movw %ax, %ss
    movl $pvsb_stack_top, %esp
    cld
    movw caller_esp, %si
    movw $gate_regs, %di
    movw $11, %cx
    movw caller_ss, %ds
    rep movsl
    movw %ax, %ds
    calll gate_dispatch
    movw $gate_regs, %si
    movw caller_esp, %di
    movw caller_ss, %es
    movw $11, %cx
    rep movsl
    movb $0, busy
    movw caller_ss, %ss
    movl caller_esp, %esp
gate_out:
    popal
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popfl
    lretw
gate_busy:                      // called from inside a callback: refused
    movw %sp, %bp
    movw $0xFFFF, 28(%bp)
    jmp gate_out

// ---- the sound card's interrupt ----
    .globl pvsb_isr
pvsb_isr:
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushal
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    cmpb $0, busy
    jne isr_nested
    movb $1, busy
    movw %ss, caller_ss
    movl %esp, caller_esp
    movw %ax, %ss
    movl $pvsb_stack_top, %esp
    calll isr_main
    movw caller_ss, %ss
    movl caller_esp, %esp
    movb $0, busy
isr_out:
    popal
    popw %gs
    popw %fs
    popw %es
    popw %ds
    iretw
isr_nested:                     // already on our stack: acknowledge only
    calll isr_ack
    jmp isr_out

// ---- uint16_t pvsb_call_back(uint16_t reason), reason in AX ----
// The program's callback may change AX, BX, CX, DX, ES and the flags; the
// rest is kept here too, high halves included.
    .globl pvsb_call_back
pvsb_call_back:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushw %cs
    pushw $cb_rate
    pushw %cs
    pushw $cb_size
    pushw %cs
    pushw $cb_buf
    pushw v_number
    pushw %ax
    lcallw *v_callback
    addw $16, %sp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    movw %ax, 28(%esp)
    popal
    retl

// ---- void pvsb_copy(uint16_t dst, uint16_t frames): frames >= 1 ----
// From src_seg:src_off (advanced) into our segment at dst, as 16-bit
// stereo; copy_mode: bit 0 8-bit source, bit 1 stereo, bit 2 scaled by
// gain_l and gain_r (Q15, (s * g) >> 15). The gains are doubled here, so
// the scaled sample is the high half of s * 2g, the same 16 bits.
    .globl pvsb_copy
pvsb_copy:
    pushal
    pushw %ds
    movw %ax, %di
    movw %dx, %cx
    movl gain_l, %ebx
    movl gain_r, %ebp
    addl %ebx, %ebx
    addl %ebp, %ebp
    movzbw copy_mode, %si
    addw %si, %si
    movw copy_table(%si), %ax
    movw src_off, %si
    movw src_seg, %dx
    movw %dx, %ds
    jmp *%ax
copy_done:
    popw %ds
    movw %si, src_off
    popal
    retl

copy_table:
    .word c16m, c8m, c16s, c8s, c16m_g, c8m_g, c16s_g, c8s_g

c16m:
    lodsw
    stosw
    stosw
    loop c16m
    jmp copy_done
c8m:
    lodsb
    xorb $0x80, %al
    shlw $8, %ax
    stosw
    stosw
    loop c8m
    jmp copy_done
c16s:
    rep movsl
    jmp copy_done
c8s:                            // two frames a turn, an odd one first
    xorl %edx, %edx             // DL and BL stay 0: the low byte of each
    xorl %ebx, %ebx
    shrw $1, %cx
    jnc 2f
    lodsw                       // AL left, AH right
    xorw $0x8080, %ax
    movb %ah, %dh
    shll $16, %edx
    movb %al, %dh               // EDX = right << 24 | left << 8
    movl %edx, %eax
    stosl
2:  jcxz copy_done
1:  lodsl                       // left0, right0, left1, right1
    xorl $0x80808080, %eax
    movb %ah, %dh
    shll $16, %edx
    movb %al, %dh
    shrl $16, %eax
    movb %ah, %bh
    shll $16, %ebx
    movb %al, %bh
    movl %edx, %es:(%di)
    movl %ebx, %es:4(%di)
    addw $8, %di
    loop 1b
    jmp copy_done

// scaled: each result is the high half of s * 2g; for the right side it
// stays there, the left's is shifted down into the low half beside it
    .macro two_sides
    imull %ebx, %edx
    imull %ebp, %eax
    .endm
    .macro one_frame16 at       // the frame at \at(%si): left, right
    movswl \at(%si), %edx
    movswl \at+2(%si), %eax
    imull %ebx, %edx
    imull %ebp, %eax
    shrl $16, %edx              // left's result in DX, right's in EAX's top
    movw %dx, %ax
    stosl
    .endm
c16m_g:
    lodsw
    cwtl
    movl %eax, %edx
    two_sides
    shrl $16, %edx
    movw %dx, %ax
    stosl
    loop c16m_g
    jmp copy_done
c8m_g:                          // (u - 128) << 8 times 2g: s8 times 512g
    shll $8, %ebx
    shll $8, %ebp
1:  lodsb
    xorb $0x80, %al
    movsbl %al, %eax
    movl %eax, %edx
    two_sides
    shrl $16, %edx
    movw %dx, %ax
    stosl
    loop 1b
    jmp copy_done
c16s_g:                         // four frames a turn, the rest first
    pushw %cx
    andw $3, %cx
    jz 2f
1:  one_frame16 0
    addw $4, %si
    loop 1b
2:  popw %cx
    shrw $2, %cx
    jz copy_done
3:  one_frame16 0
    one_frame16 4
    one_frame16 8
    one_frame16 12
    addw $16, %si
    loop 3b
    jmp copy_done
c8s_g:
    shll $8, %ebx
    shll $8, %ebp
1:  lodsw                       // AL left, AH right
    xorw $0x8080, %ax
    movsbl %al, %edx
    movsbl %ah, %eax
    two_sides
    shrl $16, %edx
    movw %dx, %ax
    stosl
    loop 1b
    jmp copy_done
    .globl pvsb_copy_end
pvsb_copy_end:                  // for the bench: the copy's code ends here

// ---- the resident stack (the gate's and the interrupt's) ----
    .bss
    .balign 4
    .globl pvsb_stack_top
    .skip 512
pvsb_stack_top:

    .section .note.GNU-stack, "", @progbits
