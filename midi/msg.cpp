// Console print helper: one formatted line to standard output.
#include "midi/msg.h"
#include "dos/portable.h"

void msg_printf(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = pv_vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n == -1) return;
    buf[sizeof buf - 1] = 0;  // a longer text is cut, never overrun
    pv_puts(buf);
}
