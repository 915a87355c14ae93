// The DOS side of portable.h: the runtime's heap, far blocks and console.
#include "dos/portable.h"
#include "dos/rt.h"

void* rec_alloc(uint16_t size) { return malloc(size); }
void rec_free(void* p) { free(p); }

// farmalloc gives segment:0, already normalised.
huge_bytes huge_alloc(uint32_t size) {
    if (size == 0 || (size & 0x80000000u)) return {0};
    return {farmalloc(size)};
}
void huge_free(huge_bytes b) { farfree(b.p); }

void proc_exit(int code) { exit(code); }
int pv_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) { return text_vsnprintf(buf, size, fmt, ap); }
int pv_puts(const char* s) { return puts(s); }
