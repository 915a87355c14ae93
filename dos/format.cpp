/*
 * Formats text into a buffer of fixed size without the C library. pv_format walks the format,
 * turns each conversion into a run of characters, a sign and a padding count, and sends them
 * through a sink that drops whatever doesn't fit. pv_format_text does the simpler job in one loop
 * with its own bound check. Both close the text with a NUL when size isn't 0, even after a bad
 * format, and then return -1 with the text so far kept.
 */
#include "dos/format.h"

namespace {
struct sink {
    char* buf;
    size_t size;
    size_t n;
    // Out of line: one copy of the bound check instead of one per use.
    __attribute__((noinline)) void put(char c) {
        // Keeps n at most size - 1, which leaves room for the NUL. With size 0 the test always
        // fails and nothing is stored.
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
    // An integer argument, widened; where long and int have one size (the
    // DOS build) a single fetch serves both.
    auto fetch = [&](bool is_long, bool is_signed) -> unsigned long {
        if constexpr (sizeof(long) == sizeof(int)) {
            return va_arg(ap, unsigned);
        } else {
            if (is_long) return va_arg(ap, unsigned long);
            // A signed int goes through long first, so that -5 is still negative when the caller
            // tests long(u) < 0.
            return is_signed ? (unsigned long)(long)va_arg(ap, int) : (unsigned long)va_arg(ap, unsigned);
        }
    };
    for (char c; (c = *fmt) != 0; fmt++) {
        if (c != '%') {
            out.put(c);
            continue;
        }
        bool left = false, zero = false;
        for (;;) {
            c = *++fmt;
            if (c == '-') left = true;
            else if (c == '0') zero = true;
            else break;
        }
        unsigned width = 0;
        for (; c >= '0' && c <= '9'; c = *++fmt)
            if (width < 1000) width = width * 10 + unsigned(c - '0');
        bool is_long = c == 'l';
        if (is_long) c = *++fmt;

        char digits[24];  // a 64-bit long in the host build, too
        const char* s = digits;
        unsigned len = 0;
        char sign = 0;
        if (c == 'd' || c == 'u' || c == 'x') {
            unsigned long u = fetch(is_long, c == 'd');
            if (c == 'd' && long(u) < 0) {
                sign = '-';
                // Negated as unsigned, which also gives the right magnitude for the most negative
                // long.
                u = 0UL - u;
            }
            unsigned base = c == 'x' ? 16 : 10;
            char* p = digits + sizeof digits;  // digits from the right end
            // Runs at least once, so 0 prints as "0".
            do {
                unsigned d = unsigned(u % base);
                *--p = char(d < 10 ? '0' + d : 'a' + d - 10);
                u /= base;
            } while (u);
            s = p;
            len = unsigned(digits + sizeof digits - p);
        } else if (is_long) {
            // %ls and %lc are refused; l goes only with d, u and x.
            result = -1;
            break;
        } else if (c == 's') {
            s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            while (s[len]) len++;
            zero = false;
        } else if (c == 'c') {
            digits[0] = char(va_arg(ap, int));
            len = 1;
            zero = false;
        } else if (c == '%') {
            out.put('%');
            continue;
        } else {
            // A format that ends in a lone % comes here too, and the break keeps fmt from stepping
            // past its NUL.
            result = -1;
            break;
        }
        unsigned total = len + (sign ? 1 : 0);
        unsigned pad = width > total ? width - total : 0;
        // Spaces go before the sign and zeros after it: %05d of -42 has total 3 and pad 2 and
        // gives "-0042". With '-' the '0' flag has no effect.
        if (!left && !zero) out.fill(' ', pad);
        if (sign) out.put(sign);
        if (!left && zero) out.fill('0', pad);
        while (len--) out.put(*s++);
        if (left) out.fill(' ', pad);
    }
    if (result == 0) result = int(out.n);
    if (size) buf[out.n] = 0;
    return result;
}

int pv_format_text(char* buf, size_t size, const char* fmt, va_list ap) {
    size_t n = 0;
    int result = 0;
    for (char c; (c = *fmt++) != 0;) {
        const char* s = nullptr;
        if (c == '%') {
            c = *fmt++;
            if (c == 's') {
                s = va_arg(ap, const char*);
                if (!s) s = "(null)";
            } else if (c != '%') {
                result = -1;
                break;
            }
        }
        // Copies the string s up to its NUL, or, when s is null, stores the single character c and
        // stops.
        do {
            if (s) c = *s++;
            if (!c) break;
            if (n + 1 < size) buf[n++] = c;
        } while (s);
    }
    if (size) buf[n] = 0;
    return result ? result : int(n);
}
