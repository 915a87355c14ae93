// Inline host definitions of portable.h: the track data is a plain pointer.
// The hooks below let tests and the fuzz target watch the process exit,
// the console output and the allocations.
#pragma once
#include <stddef.h>
#include <stdint.h>

inline uint8_t huge_get(huge_bytes b) { return *b.p; }
inline void huge_put(huge_bytes b, uint8_t v) { *b.p = v; }
inline huge_bytes huge_next(huge_bytes b) { return huge_bytes{b.p + 1}; }
inline huge_bytes huge_offset(huge_bytes b, uint32_t n) { return huge_bytes{b.p + n}; }
inline uint32_t huge_get32(huge_bytes b) {
    return b.p[0] | uint32_t(b.p[1]) << 8 | uint32_t(b.p[2]) << 16 | uint32_t(b.p[3]) << 24;
}
inline uint8_t huge_get_at(huge_bytes b, uint16_t n) { return b.p[n]; }
inline huge_bytes huge_step(huge_bytes b, uint16_t n) { return huge_bytes{b.p + n}; }
struct huge_fill {
    uint8_t* p;
};
inline huge_fill huge_fill_begin(huge_bytes b) { return huge_fill{b.p}; }
inline void huge_fill_put(huge_fill& f, uint8_t v) { *f.p++ = v; }

// Called by proc_exit with the code; the default ends the process with it.
// A hook that returns is followed by the default exit.
extern void (*host_exit_hook)(int code);

// Every line written by pv_puts, each followed by "\n", accumulates here
// (bounded; the oldest text is kept). Echoed to stdout when host_echo is set.
const char* host_output();
void host_output_clear();
extern bool host_echo;
// Called with each line pv_puts writes, after it is stored (null = none).
extern void (*host_puts_hook)(const char* line);

// Allocation control: host_alloc_budget successful allocations remain
// (-1 = unlimited); huge_alloc refuses sizes above host_huge_limit.
extern int32_t host_alloc_budget;
extern uint32_t host_huge_limit;
// Blocks from rec_alloc and huge_alloc not yet freed.
int32_t host_live_blocks();
// Frees every live block, as the end of a process would.
void host_free_all();
