// The small C runtime of the DOS build (PVMIDI.COM uses it; PVWAV.COM makes
// its own direct calls). Names follow the C library where there is one.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include "far.h"

// Buffered read-only file stream. One stream at a time, static.
enum : uint8_t { PV_EOF = 1, PV_ERROR = 2 };
struct FILE {
    uint8_t* next;    // next byte in buf
    uint8_t* end;     // end of the bytes read into buf
    uint16_t handle;  // 0: the stream is free
    uint8_t state;    // PV_EOF or PV_ERROR once met: getc gives -1 from then on
    uint8_t buf[1024];
};
FILE* fopen(const char* name, const char* mode);  // "rb" only; null on failure
int pv_fill(FILE* f);                             // refills buf; the next byte or -1
// 0..255, or -1 at end or error. Every byte of a file passes here: the
// step is one increment in memory.
inline int getc(FILE* f) {
    uint8_t* p = f->next;
    if (__builtin_expect(p == f->end, 0)) return pv_fill(f);
    asm volatile("incl %0" : "+m"(f->next));
    return *p;
}
inline int ferror(FILE* f) { return f->state & PV_ERROR; }
int fclose(FILE* f);

// Formatted output: %s %c %d %u %x %ld %lu %lx, widths and '-' and '0'.
// The result is the length stored (without the NUL), or -1 on a bad format.
int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
int snprintf(char* buf, size_t size, const char* fmt, ...);
// Standard output and error are DOS text streams: each "\n" goes out as CR LF.
int puts(const char* s);            // the text and a line end to standard output
int eprintf(const char* fmt, ...);  // formatted output to standard error
// The same two for formats of %s and %% alone (any other conversion fails
// with -1), far smaller than the full formatter.
int text_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
int text_eprintf(const char* fmt, ...);

// Keyboard through DOS: 0Bh and 07h.
int kbhit();
int getch();

// Heap: records from a near heap in our own segment, past the stack, for
// which DOS grows our block (4Ah) up to the 64 KB window; null when DOS has
// no memory. Blocks of 32-bit size straight from DOS (48h).
void* malloc(size_t n);
void free(void* p);
far_ptr farmalloc(uint32_t n);  // 0 for n == 0 or no memory
void farfree(far_ptr p);

// DOS 25h: interrupt vector n to handler.
void setvect(uint8_t n, far_ptr handler);

// Ctrl-Break: the handler runs from INT 23h; result 0 ends the program
// (DOS terminates it), any other lets it go on.
void ctrlbrk(int (*handler)());
// DOS 33h/01h. The first call notes the state found (33h/00h); it is put
// back at exit, however the program ends.
void set_break_check(int on);

// Closes the open streams, restores INT 23h and the BREAK setting, then
// ends with DOS 4Ch (which frees our block, the near heap with it).
[[noreturn]] void exit(int code);

extern "C" {
void* memcpy(void* d, const void* s, size_t n);
void* memmove(void* d, const void* s, size_t n);
void* memset(void* d, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
}
