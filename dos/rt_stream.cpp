// Read-only file streams on DOS handles, each with a static buffer.
#include "dos/rt.h"
#include "dos/rt_private.h"

namespace {
// One stream is all the player opens; its buffer leads BSS (see com.ld).
// 1 KB: a DOS read a kilobyte costs the loader little beside the bytes.
__attribute__((section(".bss.lead"))) FILE streams[1];

void close_all() {
    for (FILE& s : streams)
        if (s.handle) fclose(&s);
}
}  // namespace

FILE* fopen(const char* name, const char* mode) {
    if (mode[0] != 'r') return nullptr;
    FILE* f = nullptr;
    for (FILE& s : streams)
        if (s.handle == 0) f = &s;
    if (!f) return nullptr;
    uint32_t r = pv_dos(0x3D00, 0, 0, uint16_t(uintptr_t(name)));
    if (r & DOS_FAILED) return nullptr;
    f->handle = uint16_t(r);
    f->next = f->end = f->buf;
    f->state = 0;
    pv_stream_release = close_all;
    return f;
}

int pv_fill(FILE* f) {
    if (f->state) return -1;
    uint32_t r = pv_dos(0x3F00, f->handle, sizeof f->buf, uint16_t(uintptr_t(f->buf)));
    if ((r & DOS_FAILED) || uint16_t(r) == 0) {
        f->state = (r & DOS_FAILED) ? PV_ERROR : PV_EOF;
        return -1;
    }
    f->next = f->buf + 1;
    f->end = f->buf + uint16_t(r);
    return f->buf[0];
}

int fclose(FILE* f) {
    uint32_t r = pv_dos(0x3E00, f->handle, 0, 0);
    f->handle = 0;
    f->next = f->end = f->buf;
    return (r & DOS_FAILED) ? -1 : 0;
}
