// Read-only file streams on DOS handles, each with a static buffer.
#include "dos/rt.h"
#include "dos/regs.h"
#include "dos/rt_private.h"

namespace {
FILE streams[2];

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
    regs r;
    initregs(&r);
    r.ax = 0x3D00;
    r.dx = uint16_t(uintptr_t(name));
    intcall(0x21, &r, &r);
    if (r.eflags & FLAG_CF) return nullptr;
    f->handle = r.ax;
    f->next = f->end = f->buf;
    pv_stream_release = close_all;
    return f;
}

int pv_fill(FILE* f) {
    regs r;
    initregs(&r);
    r.ah = 0x3F;
    r.bx = f->handle;
    r.cx = sizeof f->buf;
    r.dx = uint16_t(uintptr_t(f->buf));
    intcall(0x21, &r, &r);
    if ((r.eflags & FLAG_CF) || r.ax == 0) {
        f->next = f->end = f->buf;
        return -1;
    }
    f->next = f->buf + 1;
    f->end = f->buf + r.ax;
    return f->buf[0];
}

int fclose(FILE* f) {
    regs r;
    initregs(&r);
    r.ah = 0x3E;
    r.bx = f->handle;
    intcall(0x21, &r, &r);
    f->handle = 0;
    f->next = f->end = f->buf;
    return (r.eflags & FLAG_CF) ? -1 : 0;
}
