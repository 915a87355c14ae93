// What the MIDI reader and sequencer need from the platform. The DOS build
// implements it in dos/ (portable_dos.cpp), the host build in dos/host/.
// Nothing else in midi/reader and midi/sequencer knows which build it is in.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef PV_DOS
// A byte pointer that may cross 64 KB: normalised segment:offset
// (offset below 16), offset in the low word.
struct huge_bytes {
    uint32_t p;
};
#else
struct huge_bytes {
    uint8_t* p;
};
#endif

inline bool huge_is_null(huge_bytes b) { return b.p == 0; }

// Records (the reader and its tracks): a near pointer in the DOS build.
// Null when memory ran out.
void* rec_alloc(uint16_t size);
void rec_free(void* p);

// A block of exactly size bytes; null for size 0, for a size with its top
// bit set and when memory ran out.
huge_bytes huge_alloc(uint32_t size);
void huge_free(huge_bytes b);

uint8_t huge_get(huge_bytes b);
void huge_put(huge_bytes b, uint8_t v);
huge_bytes huge_next(huge_bytes b);                // one byte on
huge_bytes huge_offset(huge_bytes b, uint32_t n);  // n bytes on
// A few bytes on, n below 16, where no segment arithmetic is needed: the
// byte n on (huge_get_at) and the pointer n on (huge_step).
uint8_t huge_get_at(huge_bytes b, uint16_t n);
huge_bytes huge_step(huge_bytes b, uint16_t n);
// The four bytes from b on, the first in the low byte: all four must lie
// within the block.
uint32_t huge_get32(huge_bytes b);

// Filling a block in order, a byte at a time: huge_fill_begin(block) gives
// the position of its first byte, huge_fill_put stores one and steps on.
// struct huge_fill and both functions are defined inline per build. In the
// DOS build the block's segment stays loaded in FS from one put to the
// next, so whatever runs between two puts makes no far access.

// End the process with this exit code.
[[noreturn]] void proc_exit(int code);

// Console output for msg_printf: formatting into a bounded buffer
// (the result is the length, or -1), and one line to standard output
// (puts: the text and a line end). The DOS build formats %s and %% only,
// all that the reader's and the player's messages use.
int pv_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
int pv_puts(const char* s);

#ifdef PV_DOS
#include "portable_dos.h"  // inline definitions for the DOS build
#else
#include "host/portable_host.h"  // inline definitions for the host build
#endif
