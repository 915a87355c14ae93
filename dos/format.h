// The formatter behind vsnprintf: plain C++, also built for the host tests.
#pragma once
#include <stdarg.h>
#include <stddef.h>

// %s %c %d %u %x with an optional l, a width and the flags '-' and '0', and
// %%. Stores at most size - 1 characters and a NUL (nothing when size is 0).
// The result is the number of characters stored, or -1 on a bad format.
int pv_format(char* buf, size_t size, const char* fmt, va_list ap);
// The same for formats whose only conversions are %s (no flags, no width)
// and %%; any other gives -1. A fraction of the size, for a program that
// prints nothing else.
int pv_format_text(char* buf, size_t size, const char* fmt, va_list ap);
