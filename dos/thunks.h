// Interrupt entries (DOS build only): short assembly thunks that run an
// ordinary C++ function from a far call or an interrupt, whatever stack and
// segments the caller had. Each thunk loads DS = ES = our segment (CS, since
// the thunk lives in it), switches to a private stack in our segment (g++
// code needs SS = DS), clears DF, calls the function and restores the
// caller's registers.
//
// GS is left alone: nothing in the program changes it (intcall and farcall
// restore it), so no handler can disturb it.
#pragma once
#include <stdint.h>
#include "dos/far.h"

#ifndef PV_THUNK_STACK
#define PV_THUNK_STACK 512
#endif

#define PV_THUNK_STR2(x) #x
#define PV_THUNK_STR(x) PV_THUNK_STR2(x)

// The thunk calls fn through a constant pointer, so fn may have C++ linkage.
#define PV_THUNK_TARGET(entry, fn) \
    extern "C" void entry();       \
    __attribute__((used)) static decltype(&fn) const entry##_fn asm(#entry "_fn") = &fn;

// The entries' stacks lie with the main stack (see com.ld), where the
// startup's guard pattern shows how deep each went.
#define PV_THUNK_STACK_ASM(entry, bytes)           \
    ".pushsection .stack.entry." #entry            \
    ", \"aw\", @nobits\n"                          \
    "  .balign 16\n"                               \
    "  .skip " PV_THUNK_STR(bytes) "\n" #entry     \
                                   "_stack_top:\n" \
                                   ".popsection\n"

#define PV_THUNK_HEAD(entry)     \
    ".pushsection .text." #entry \
    ", \"ax\", @progbits\n"      \
    ".code16\n"                  \
    ".globl " #entry             \
    "\n"                         \
    ".type " #entry ", @function\n" #entry ":\n"

#define PV_THUNK_TAIL(entry)        \
    ".size " #entry ", . - " #entry \
    "\n"                            \
    ".code16gcc\n"                  \
    ".popsection\n"

// The stack switch every entry makes once it has saved the caller's
// registers: the caller's SS:ESP kept in DI and EBX (which the C++ function
// preserves), DS = ES = SS = our segment, and ESP loaded right after SS so
// that no interrupt comes between them.
#define PV_THUNK_SWITCH(entry) \
    "  movw %ss, %di\n"        \
    "  movl %esp, %ebx\n"      \
    "  movw %cs, %ax\n"        \
    "  movw %ax, %ds\n"        \
    "  movw %ax, %es\n"        \
    "  movw %ax, %ss\n"        \
    "  movl $" #entry "_stack_top, %esp\n"
// Back to the caller's stack after the call.
#define PV_THUNK_SWITCH_BACK \
    "  movw %di, %ss\n"      \
    "  movl %ebx, %esp\n"

// Far callback: the caller far-calls entry with argument words on its stack,
// nearest the return address first. fn is declared
//     __attribute__((regparm(2))) uint16_t fn(uint16_t first, uint32_t args)
// and gets the first argument word and the offset of the argument words in
// the caller's stack segment, which FS holds for the call: read them with
// caller_word and store through a far pointer among them with
// caller_store. Nothing is copied, so the entry costs the same for any
// number of arguments. The 16-bit result goes back in AX. Every 32-bit
// general register but AX comes back unchanged, and so do DS, FS and SS:ESP:
// a 16-bit caller keeps only the low halves of what it interrupted, and the
// program's own code holds 32-bit values there. ES and the flags may change,
// as the callback convention allows. Not reentrant: one private stack.
//
// Caller's frame, from SS:BX: 0 fs, 2 ds, 4 pushal image (eax at 32),
// 36 far return, 40 the argument words.
#define PV_FAR_THUNK(entry, fn) \
    PV_THUNK_TARGET(entry, fn)  \
    asm(PV_THUNK_STACK_ASM(entry, PV_THUNK_STACK) \
        PV_THUNK_HEAD(entry) \
        "  pushal\n" \
        "  pushw %ds\n" \
        "  pushw %fs\n" \
        PV_THUNK_SWITCH(entry) \
        "  movw %di, %fs\n" \
        "  movzwl %bx, %edx\n" \
        "  addw $40, %dx\n" \
        "  movzwl %fs:40(%bx), %eax\n" \
        "  cld\n" \
        "  calll *" #entry "_fn\n" \
        PV_THUNK_SWITCH_BACK \
        "  movw %ax, %ss:32(%bx)\n" \
        "  popw %fs\n" \
        "  popw %ds\n" \
        "  popal\n" \
        "  lretw\n" \
        PV_THUNK_TAIL(entry))

// Inside a far callback: the argument of type T at byte offset at of the
// caller's argument words.
template <class T>
inline T caller_word(uint32_t args, uint16_t at) {
    T v;
    asm volatile("mov %%fs:(%k1), %0" : "=r"(v) : "r"(args + at) : "memory");
    return v;
}
// Inside a far callback: store v through the far pointer that stands at
// byte offset at of the caller's argument words. ES is left pointing at the
// target's segment.
template <uint16_t at, class T>
inline void caller_store(uint32_t args, T v) {
    uint16_t off;
    asm volatile("lesw %%fs:%c2(%k1), %w0\n\tmov %3, %%es:(%w0)" : "=&b"(off) : "r"(args), "i"(at), "r"(v) : "memory");
}

// Hardware interrupt: fn (uint32_t fn()) returns 0 to return from the
// interrupt, or the far address of the previous handler to go on to it with
// every register as the interrupt found it (its IRET then returns to the
// interrupted code). The handler must send the end of interrupt itself when
// it does not chain. Not reentrant: one private stack of stack_bytes, which
// holds only fn's own frames (the registers are saved on the interrupted
// stack).
#define PV_IRQ_THUNK(entry, fn, stack_bytes) \
    PV_THUNK_TARGET(entry, fn)               \
    asm(PV_THUNK_STACK_ASM(entry, stack_bytes) \
        ".pushsection .bss." #entry "_chain, \"aw\", @nobits\n" \
        "  .balign 4\n" \
        #entry "_chain: .skip 4\n" \
        ".popsection\n" \
        PV_THUNK_HEAD(entry) \
        "  pushal\n" \
        "  pushw %ds\n" \
        "  pushw %es\n" \
        "  pushw %fs\n" \
        PV_THUNK_SWITCH(entry) \
        "  cld\n" \
        "  calll *" #entry "_fn\n" \
        PV_THUNK_SWITCH_BACK \
        "  testl %eax, %eax\n" \
        "  jnz 1f\n" \
        "  popw %fs\n" \
        "  popw %es\n" \
        "  popw %ds\n" \
        "  popal\n" \
        "  iretw\n" \
        "1:movl %eax, " #entry "_chain\n" \
        "  popw %fs\n" \
        "  popw %es\n" \
        "  popw %ds\n" \
        "  popal\n" \
        "  ljmpw *%cs:" #entry "_chain\n" \
        PV_THUNK_TAIL(entry))

// Ctrl-Break (INT 23h, issued by DOS inside one of our DOS calls): fn
// (int fn()) returns 0 to have DOS end the program (RETF with carry set) or
// anything else to let it go on (IRET). Saves everything, GS included.
// stack_bytes as for PV_IRQ_THUNK.
#define PV_BREAK_THUNK(entry, fn, stack_bytes) \
    PV_THUNK_TARGET(entry, fn)                 \
    asm(PV_THUNK_STACK_ASM(entry, stack_bytes) \
        PV_THUNK_HEAD(entry) \
        "  pushal\n" \
        "  pushw %ds\n" \
        "  pushw %es\n" \
        "  pushw %fs\n" \
        "  pushw %gs\n" \
        PV_THUNK_SWITCH(entry) \
        "  cld\n" \
        "  calll *" #entry "_fn\n" \
        PV_THUNK_SWITCH_BACK \
        "  testl %eax, %eax\n" \
        "  popw %gs\n" \
        "  popw %fs\n" \
        "  popw %es\n" \
        "  popw %ds\n" \
        "  popal\n" \
        "  jz 1f\n" \
        "  iretw\n" \
        "1:stc\n" \
        "  lretw\n" \
        PV_THUNK_TAIL(entry))

// Far address of a thunk, for a vector or a driver record.
inline far_ptr thunk_far(void (*entry)()) { return make_far(my_ds(), uint16_t(uintptr_t(entry))); }
