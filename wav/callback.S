// pv_callback: the driver's far callback, at interrupt time, on the
// driver's stack. The driver pushes rate, size and buf (far addresses,
// offset word first), then voice and reason, and far-calls us; it removes
// the arguments itself. The result goes back in AX.
//
// Only the low halves of AX, BX, CX and DX, ES and the flags change: the
// driver is 16-bit code and puts back no more than that of what it
// interrupted, so the foreground's 32-bit values survive. DS is saved,
// loaded with our segment (CS: we live in it) and restored. Every shared
// variable is written with one byte or word store.
//
// The stack once DS is saved: 0 the caller's DS, 2 the far return,
// 6 reason, 8 voice, 10 buf, 14 size, 18 rate.
    .section .text.pv_callback, "ax"
    .code16
    .globl pv_callback
    .type pv_callback, @function
pv_callback:
    pushw %ds
    pushw %cs
    popw %ds
    movw %sp, %bx
    movw %ss:6(%bx), %ax
    decw %ax
    jz take_slot                // reason 1, with AX = 0
    decw %ax
    jnz not_two

    // Reason 2: the playing slot has been played. It is free again, and
    // the slot after it plays now if the driver has already taken it.
    movw play_index, %bx
    movb %al, buff_status(%bx)  // AL = 0: free
    movb next_of(%bx), %bl
    movw %bx, play_index
    cmpb $2, buff_status(%bx)   // taken
    jne done
    movb $3, buff_status(%bx)   // playing
done:
    popw %ds
    lretw

    // Reason 1: the driver wants the next slot. A filled one at dma_index
    // is handed over (its far address, length and the rate) and becomes
    // taken; otherwise nothing changes and the answer is 0.
take_slot:
    movw dma_index, %bx
    cmpb $1, buff_status(%bx)   // filled
    jne done
    movb $2, buff_status(%bx)   // taken
    movb next_of(%bx), %al
    movw %ax, dma_index
    shlw $2, %bx                // the slot's entry in the 4-byte tables
    movw slot_far(%bx), %ax
    movw buff_len(%bx), %cx
    movw buff_len+2(%bx), %dx
    movw %sp, %bx
    lesw %ss:10(%bx), %bx       // *buf = the slot's far address
    movw %ax, %es:(%bx)
    movw %ds, %es:2(%bx)
    movw %sp, %bx
    lesw %ss:14(%bx), %bx       // *size = its length
    movw %cx, %es:(%bx)
    movw %dx, %es:2(%bx)
    movw %sp, %bx
    lesw %ss:18(%bx), %bx       // *rate = the file's rate
    movw frequency, %ax
    movw %ax, %es:(%bx)
    movw $1, %ax
    popw %ds
    lretw

    // Reason 0: the voice has ended. Any other reason does nothing.
not_two:
    cmpw $-2, %ax               // reason - 2
    movw $0, %ax
    jne done
    movw %ax, still_playing
    jmp done
    .size pv_callback, . - pv_callback

    .section .note.GNU-stack, "", @progbits
