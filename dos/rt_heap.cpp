// Memory from DOS. The near heap for small records lies in our own segment,
// right after the image, BSS and stack: DOS grows our block (4Ah) as the
// heap needs room, up to the end of the 64 KB window a near pointer
// reaches. Far blocks come from DOS (48h), last fit, from the top of
// memory, so the memory right after our block stays free for the heap.
#include "dos/rt.h"
#include "dos/rt_private.h"

extern "C" char _heap_start[];  // the linker script's first paragraph past the stack

namespace {
// Blocks start with a header; sizes count the header and are multiples of
// 4. Free neighbours merge while malloc walks past them.
struct header {
    uint16_t size;
    uint16_t used;
};
static_assert(sizeof(header) == 4);

enum : uint16_t { GROW_STEP = 256, WINDOW_END = 0xFFF0 };

// The end of our block: where the heap ends. 0 until it first grows.
uint16_t heap_end;

uint16_t heap_start() { return uint16_t(uintptr_t(_heap_start)); }
header* at(uint16_t off) { return reinterpret_cast<header*>(uintptr_t(off)); }

// First fit; null when nothing is big enough.
void* take(uint16_t need) {
    uint16_t end = heap_end;
    for (uint16_t off = heap_start(); off < end; off = uint16_t(off + at(off)->size)) {
        header* h = at(off);
        if (h->used) continue;
        for (uint16_t next; (next = uint16_t(off + h->size)) < end && !at(next)->used;)
            h->size = uint16_t(h->size + at(next)->size);
        if (h->size < need) continue;
        if (h->size - need >= 8) {
            header* rest = at(uint16_t(off + need));
            rest->size = uint16_t(h->size - need);
            rest->used = 0;
            h->size = need;
        }
        h->used = 1;
        return h + 1;
    }
    return nullptr;
}

// Our block grows by at least need bytes, as a free block at the heap's
// end; false when DOS refuses or the window is full.
bool grow(uint16_t need) {
    uint16_t end = heap_end ? heap_end : heap_start();
    uint32_t want = (uint32_t(end) + (need > GROW_STEP ? need : GROW_STEP) + 15) & ~uint32_t(15);
    if (want > WINDOW_END) want = WINDOW_END;
    if (want < uint32_t(end) + need) return false;
    // ES is our segment, the PSP's: the block is ours.
    if (pv_dos(0x4A00, uint16_t(want >> 4), 0, 0) & DOS_FAILED) return false;
    header* h = at(end);
    h->size = uint16_t(want - end);
    h->used = 0;
    heap_end = uint16_t(want);
    return true;
}
}  // namespace

void* malloc(size_t n) {
    if (n > 0xFF00) return nullptr;
    uint16_t need = uint16_t((n + sizeof(header) + 3) & ~size_t(3));
    void* p = take(need);
    if (!p && grow(need)) p = take(need);
    return p;
}

void free(void* p) {
    if (p) (static_cast<header*>(p) - 1)->used = 0;
}

far_ptr farmalloc(uint32_t n) {
    if (n == 0 || n > 0xFFFF0) return 0;
    // Last fit for this block; the system's strategy is put back at once.
    uint32_t was = pv_dos(0x5800, 0, 0, 0);
    bool set = !(was & DOS_FAILED) && !(pv_dos(0x5801, 2, 0, 0) & DOS_FAILED);
    uint32_t r = pv_dos(0x4800, uint16_t((n + 15) >> 4), 0, 0);
    if (set) pv_dos(0x5801, uint16_t(was), 0, 0);
    return (r & DOS_FAILED) ? 0 : make_far(uint16_t(r), 0);
}

void farfree(far_ptr p) {
    if (!p) return;
    uint16_t ax = 0x4900;
    asm volatile(
        "pushw %%es\n\t"
        "movw %w1, %%es\n\t"
        "int $0x21\n\t"
        "popw %%es"
        : "+a"(ax)
        : "b"(far_seg(p))
        : "cc", "memory");
}
