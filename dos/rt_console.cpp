// Formatted output and the console through DOS.
#include "dos/format.h"
#include "dos/regs.h"
#include "dos/rt.h"
#include "dos/rt_private.h"

namespace {
uint16_t dos_write(uint16_t handle, const char* s, uint16_t len) {
    uint32_t r = pv_dos(0x4000, handle, len, uint16_t(uintptr_t(s)));
    return (r & DOS_FAILED) ? 0 : uint16_t(r);
}

// A text stream: each "\n" goes out as CR LF. False when DOS wrote less.
bool write_text(uint16_t handle, const char* s) {
    static const char crlf[2] = {'\r', '\n'};
    for (;;) {
        uint16_t n = 0;
        while (s[n] && s[n] != '\n') n++;
        if (n && dos_write(handle, s, n) != n) return false;
        if (!s[n]) return true;
        if (dos_write(handle, crlf, 2) != 2) return false;
        s += n + 1;
    }
}
}  // namespace

int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) { return pv_format(buf, size, fmt, ap); }

int snprintf(char* buf, size_t size, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = pv_format(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

int puts(const char* s) { return write_text(1, s) && write_text(1, "\n") ? 0 : -1; }

namespace {
int write_err(int (*format)(char*, size_t, const char*, va_list), const char* fmt, va_list ap) {
    static char line[256];
    int n = format(line, sizeof line, fmt, ap);
    if (n < 0 || !write_text(2, line)) return -1;
    return n;
}
}  // namespace

int eprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = write_err(pv_format, fmt, ap);
    va_end(ap);
    return n;
}

int text_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) { return pv_format_text(buf, size, fmt, ap); }

int text_eprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = write_err(pv_format_text, fmt, ap);
    va_end(ap);
    return n;
}

// The wait loop's one call: DOS 0Bh straight, AL = FFh when a key waits.
int kbhit() {
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(uint16_t(0x0B00)) : "memory");
    return uint8_t(ax);
}

int getch() { return uint8_t(pv_dos(0x0700, 0, 0, 0)); }
