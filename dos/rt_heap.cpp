// Memory from DOS: far blocks straight from 48h, taken from the top of
// memory, and a near heap for small records, sub-allocated from arenas that
// DOS hands out inside our segment (first fit, so right after us).
#include "dos/rt.h"
#include "dos/regs.h"
#include "dos/rt_private.h"

namespace {
uint16_t dos_alloc(uint16_t paras) {
    uint32_t r = pv_dos(0x4800, paras, 0, 0);
    return (r & DOS_FAILED) ? 0 : uint16_t(r);
}

void dos_free(uint16_t seg) {
    regs r;
    initregs(&r);
    r.ah = 0x49;
    r.es = seg;
    intcall(0x21, &r, &r);
}

// Near heap. Blocks start with a header; sizes count the header and are
// multiples of 4. Free neighbours merge while malloc walks past them.
struct header {
    uint16_t size;
    uint16_t used;
};
static_assert(sizeof(header) == 4);

// 4 KB holds the reader and about 125 track records. Far blocks come from
// the top of memory, so later arenas still land right after the first,
// inside our segment, whatever the far blocks hold.
enum : uint16_t { ARENA_PARAS = 256, MAX_ARENAS = 8 };
struct arena {
    uint16_t seg;
    uint16_t paras;
};
arena arenas[MAX_ARENAS];
uint16_t arena_count;

void release_arenas() {
    for (uint16_t i = 0; i < arena_count; i++) dos_free(arenas[i].seg);
    arena_count = 0;
}

header* arena_start(const arena& a) { return reinterpret_cast<header*>(uintptr_t(a.seg - my_ds()) << 4); }

// First fit in one arena; null when nothing there is big enough.
void* take(const arena& a, uint16_t need) {
    header* h = arena_start(a);
    uintptr_t end = uintptr_t(h) + (uintptr_t(a.paras) << 4);
    while (uintptr_t(h) < end) {
        if (!h->used) {
            header* next = reinterpret_cast<header*>(uintptr_t(h) + h->size);
            while (uintptr_t(next) < end && !next->used) {
                h->size = uint16_t(h->size + next->size);
                next = reinterpret_cast<header*>(uintptr_t(h) + h->size);
            }
            if (h->size >= need) {
                if (h->size - need >= 8) {
                    header* rest = reinterpret_cast<header*>(uintptr_t(h) + need);
                    rest->size = uint16_t(h->size - need);
                    rest->used = 0;
                    h->size = need;
                }
                h->used = 1;
                return h + 1;
            }
        }
        h = reinterpret_cast<header*>(uintptr_t(h) + h->size);
    }
    return nullptr;
}

// A new arena of at least need bytes; false when DOS refuses or the block
// lies outside the window a near pointer reaches. First fit, whatever
// strategy the system was left with, puts it right after us; a hole below
// us that first fit takes instead is held while DOS is asked again.
bool grow(uint16_t need) {
    if (arena_count == MAX_ARENAS) return false;
    uint16_t min_paras = uint16_t((uint32_t(need) + 15) >> 4);
    uint16_t tries[2] = {min_paras > ARENA_PARAS ? min_paras : uint16_t(ARENA_PARAS), min_paras};
    uint16_t ds = my_ds();
    uint32_t was = pv_dos(0x5800, 0, 0, 0);
    bool set = !(was & DOS_FAILED) && !(pv_dos(0x5801, 0, 0, 0) & DOS_FAILED);
    uint16_t held[3];
    uint16_t nheld = 0;
    bool found = false;
    for (uint16_t paras : tries) {
        for (;;) {
            uint16_t seg = dos_alloc(paras);
            if (!seg) break;
            if (seg > ds && uint32_t(seg - ds) + paras <= 0x0FFF) {
                arena& a = arenas[arena_count++];
                a.seg = seg;
                a.paras = paras;
                header* h = arena_start(a);
                h->size = uint16_t(paras << 4);
                h->used = 0;
                pv_heap_release = release_arenas;
                found = true;
                break;
            }
            if (seg < ds && nheld < 3) {
                held[nheld++] = seg;
                continue;
            }
            dos_free(seg);
            break;
        }
        if (found) break;
    }
    while (nheld) dos_free(held[--nheld]);
    if (set) pv_dos(0x5801, uint16_t(was), 0, 0);
    return found;
}
}  // namespace

void* malloc(size_t n) {
    if (n > 0xFF00) return nullptr;
    uint16_t need = uint16_t((n + sizeof(header) + 3) & ~size_t(3));
    for (uint16_t i = 0; i < arena_count; i++)
        if (void* p = take(arenas[i], need)) return p;
    if (!grow(need)) return nullptr;
    return take(arenas[arena_count - 1], need);
}

void free(void* p) {
    if (p) (static_cast<header*>(p) - 1)->used = 0;
}

far_ptr farmalloc(uint32_t n) {
    if (n == 0 || n > 0xFFFF0) return 0;
    // Last fit for this block, so that the memory next to our segment stays
    // free for the near heap; the system's strategy is put back at once.
    uint32_t was = pv_dos(0x5800, 0, 0, 0);
    bool set = !(was & DOS_FAILED) && !(pv_dos(0x5801, 2, 0, 0) & DOS_FAILED);
    uint16_t seg = dos_alloc(uint16_t((n + 15) >> 4));
    if (set) pv_dos(0x5801, uint16_t(was), 0, 0);
    return seg ? make_far(seg, 0) : 0;
}

void farfree(far_ptr p) {
    if (p) dos_free(far_seg(p));
}
