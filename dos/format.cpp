#include "dos/format.h"

namespace {
struct sink {
    char* buf;
    size_t size;
    size_t n;
    // Out of line: one copy of the bound check instead of one per use.
    __attribute__((noinline)) void put(char c) {
        if (n + 1 < size) buf[n++] = c;
    }
    __attribute__((noinline)) void fill(char c, unsigned count) {
        while (count--) put(c);
    }
};
}  // namespace

int pv_format(char* buf, size_t size, const char* fmt, va_list ap) {
    sink out{buf, size, 0};
    int result = 0;
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            out.put(*fmt);
            continue;
        }
        fmt++;
        bool left = false, zero = false;
        for (;; fmt++) {
            if (*fmt == '-') left = true;
            else if (*fmt == '0') zero = true;
            else break;
        }
        unsigned width = 0;
        while (*fmt >= '0' && *fmt <= '9') {
            if (width < 1000) width = width * 10 + unsigned(*fmt - '0');
            fmt++;
        }
        bool is_long = *fmt == 'l';
        if (is_long) fmt++;

        char digits[12];
        const char* s = digits;
        unsigned len = 0;
        char sign = 0;
        unsigned long u = 0;
        unsigned base = 10;
        switch (*fmt) {
        case '%':
            if (is_long) goto bad;
            out.put('%');
            continue;
        case 's':
            if (is_long) goto bad;
            s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            while (s[len]) len++;
            break;
        case 'c':
            if (is_long) goto bad;
            digits[0] = char(va_arg(ap, int));
            len = 1;
            break;
        case 'd': {
            long v = is_long ? va_arg(ap, long) : long(va_arg(ap, int));
            if (v < 0) sign = '-';
            u = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
            break;
        }
        case 'x':
            base = 16;
            [[fallthrough]];
        case 'u':
            u = is_long ? va_arg(ap, unsigned long) : (unsigned long)va_arg(ap, unsigned);
            break;
        default:
            goto bad;
        }
        if (*fmt == 'd' || *fmt == 'u' || *fmt == 'x') {
            // Digits from the right end of the buffer.
            char* p = digits + sizeof digits;
            do {
                unsigned d = unsigned(u % base);
                *--p = char(d < 10 ? '0' + d : 'a' + d - 10);
                u /= base;
            } while (u);
            s = p;
            len = unsigned(digits + sizeof digits - p);
        }
        if (*fmt == 's' || *fmt == 'c') zero = false;
        unsigned total = len + (sign ? 1 : 0);
        unsigned pad = width > total ? width - total : 0;
        if (!left && !zero) out.fill(' ', pad);
        if (sign) out.put(sign);
        if (!left && zero) out.fill('0', pad);
        for (unsigned i = 0; i < len; i++) out.put(s[i]);
        if (left) out.fill(' ', pad);
    }
    result = int(out.n);
    if (false) {
    bad:
        result = -1;
    }
    if (size) buf[out.n] = 0;
    return result;
}
