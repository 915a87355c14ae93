// Register image for software interrupts and far calls (DOS build only).
#pragma once
#include <stdint.h>

// 32-, 16- and 8-bit views of the general registers, then the segment
// registers and the flags. intcall/farcall load every field, run the call,
// and store every field back.
struct regs {
    union {
        struct {
            uint32_t edi, esi, ebp, _esp, ebx, edx, ecx, eax;
        };
        struct {
            uint16_t di, hdi, si, hsi, bp, hbp, _sp, hsp;
            uint16_t bx, hbx, dx, hdx, cx, hcx, ax, hax;
        };
        struct {
            uint8_t dil, dih, edi2, edi3, sil, sih, esi2, esi3;
            uint8_t bpl, bph, ebp2, ebp3, _spl, _sph, _esp2, _esp3;
            uint8_t bl, bh, ebx2, ebx3, dl, dh, edx2, edx3;
            uint8_t cl, ch, ecx2, ecx3, al, ah, eax2, eax3;
        };
    };
    uint16_t gs, fs, es, ds;
    uint32_t eflags;
};
static_assert(sizeof(regs) == 44, "register image layout");

enum : uint32_t { FLAG_CF = 0x0001, FLAG_ZF = 0x0040, FLAG_IF = 0x0200 };

// Zero the image and set DS, ES, FS, GS to the program's segment.
void initregs(regs* r);
// INT n with the registers of *in; the registers after the call into *out
// (which may be in; null when not wanted). The caller's IF and DF are kept:
// the image's flags reach the call without IF and TF.
extern "C" void intcall(uint8_t int_no, const regs* in, regs* out);
// Far call to seg:off (offset in the low word) with the same register discipline.
extern "C" void farcall(uint32_t entry, const regs* in, regs* out);
