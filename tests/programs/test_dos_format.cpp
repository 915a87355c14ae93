// The DOS runtime's formatter, built for the host.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "dos/format.h"

namespace {
struct Out {
    std::string text;
    int result;
};
Out fmt(size_t size, const char* f, ...) {
    char buf[128];
    memset(buf, '#', sizeof buf);
    va_list ap;
    va_start(ap, f);
    int n = pv_format(buf, size, f, ap);
    va_end(ap);
    return {size ? std::string(buf) : std::string(), n};
}
}  // namespace

TEST(DosFormat, Conversions) {
    struct Case {
        Out got;
        const char* text;
        int result;
    };
    // The result is the length without the terminator. A sign counts towards the width, so -7 in
    // %04d gives -007, and a minus flag beats a zero flag, so %-04d pads with blanks.
    const Case cases[] = {
        {fmt(64, "%d %d %d", 0, -1, 2147483647), "0 -1 2147483647", 15},
        {fmt(64, "%d", int(-2147483647 - 1)), "-2147483648", 11},
        {fmt(64, "%u %x", 4294967295u, 0xdeadbeefu), "4294967295 deadbeef", 19},
        {fmt(64, "%ld %lu %lx", -5L, 7UL, 0xabcUL), "-5 7 abc", 8},
        {fmt(64, "[%4d][%-4d][%04d][%-04d]", 7, 7, -7, 7), "[   7][7   ][-007][7   ]", 24},
        {fmt(64, "[%2d][%08x]", 12345, 0x1f), "[12345][0000001f]", 17},
        {fmt(64, "[%s][%5s][%-5s][%05s]", "ab", "ab", "ab", "ab"), "[ab][   ab][ab   ][   ab]", 25},
        {fmt(64, "[%c][%3c]%%", 'x', 'y'), "[x][  y]%", 9},
        {fmt(64, "%s", static_cast<const char*>(nullptr)), "(null)", 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.text);
        EXPECT_EQ(c.got.result, c.result) << c.text;
    }
}

TEST(DosFormat, BoundedAndAlwaysTerminated) {
    EXPECT_EQ(fmt(4, "%s", "abcdef").text, "abc");
    // The result counts what was stored, unlike snprintf: size 4 leaves room for three characters,
    // so it is 3 and not 6.
    EXPECT_EQ(fmt(4, "%s", "abcdef").result, 3);
    EXPECT_EQ(fmt(1, "%d", 99).text, "");
    EXPECT_EQ(fmt(0, "%d", 99).result, 0);
    // The full text has six characters and only five fit beside the terminator, so the bar is
    // dropped.
    EXPECT_EQ(fmt(6, "%5d|", 1).text, "    1");
}

TEST(DosFormat, BadFormatsGiveMinusOne) {
    // No arguments are passed here, so a format must be refused before the formatter fetches one.
    for (const char* f : {"%q", "abc%", "%ls", "%lc", "%5"}) {
        Out o = fmt(64, f);
        EXPECT_EQ(o.result, -1) << f;
    }
    EXPECT_EQ(fmt(64, "ok %q").text, "ok ");  // what came before stays, terminated
}

// The formatter for texts: %s and %% are all it knows.
TEST(DosFormat, TextFormatter) {
    auto text = [](size_t size, const char* f, ...) {
        char buf[64];
        memset(buf, '#', sizeof buf);
        va_list ap;
        va_start(ap, f);
        int n = pv_format_text(buf, size, f, ap);
        va_end(ap);
        return Out{size ? std::string(buf) : std::string(), n};
    };
    struct Case {
        Out got;
        const char* text;
        int result;
    };
    // Cutting short is not an error: at size 5, "ab" and two letters of "XYZ" fit, giving 4. A
    // width or another conversion gives -1 and keeps the text before it.
    const Case cases[] = {
        {text(64, "Error: %s\n", "EOF"), "Error: EOF\n", 11},
        {text(64, "%s: %s%%", "a", ""), "a: %", 4},
        {text(64, "%s", static_cast<const char*>(nullptr)), "(null)", 6},
        {text(5, "ab%scd", "XYZ"), "abXY", 4},
        {text(1, "%s", "abc"), "", 0},
        {text(0, "%s", "abc"), "", 0},
        {text(64, "n=%d", 5), "n=", -1},
        {text(64, "%5s", "a"), "", -1},
        {text(64, "abc%"), "abc", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.text);
        EXPECT_EQ(c.got.result, c.result) << c.text;
    }
}
