/*
 * Decides whether a name can be printed as it stands and, if not, rewrites it as adjoining quoted
 * pieces that a shell joins into one word. Both public functions share that quoting, which steps
 * through the string by what printable_at returns: a length to copy whole, or 0 for one byte to
 * escape. Messages keep spaces and quotes as they are, while commands quote them.
 */
#include "shell_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace play {

namespace {

// Length of the valid UTF-8 sequence at s[i] that is not a control
// character (C0, DEL, C1), or 0.
size_t printable_at(const std::string& s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return c >= 0x20 && c != 0x7F ? 1 : 0;
    size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the string counts as unprintable, which also keeps the loop
    // below inside the string.
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    // U+0080 to U+009F are the C1 controls.
    if (c == 0xC2 && b(i + 1) < 0xA0) return 0;
    return n;
}

bool harmless(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = printable_at(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string escaped_byte(unsigned char c) {
    switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    }
    // The width is fixed at three octal digits, so ESC (0x1B) becomes \033.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    return buf;
}

// The shell's quoting: printable runs in '...', the rest as $'...'.
std::string quoted(const std::string& s) {
    std::string out;
    std::string run;
    bool in_run = false;
    auto close_run = [&] {
        if (in_run) out += "'" + run + "'";
        run.clear();
        in_run = false;
    };
    // For example a'b, a newline and c become 'a'\''b'$'\n''c'.
    for (size_t i = 0; i < s.size();) {
        size_t n = printable_at(s, i);
        if (n) {
            if (s[i] == '\'') {
                close_run();
                out += "\\'";
            } else {
                run += s.substr(i, n);
                in_run = true;
            }
            i += n;
            continue;
        }
        close_run();
        std::string esc;
        while (i < s.size() && !printable_at(s, i)) esc += escaped_byte(static_cast<unsigned char>(s[i++]));
        out += "$'" + esc + "'";
    }
    close_run();
    // An empty name still has to be a word, or the command would lose an argument.
    return out.empty() ? "''" : out;
}

}  // namespace

std::string shown_name(const std::string& name) { return harmless(name) ? name : quoted(name); }

std::string shell_word(const std::string& name) {
    std::string s = !name.empty() && name[0] == '-' ? "./" + name : name;
    bool plain = !s.empty();
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@%", c))) plain = false;
    return plain ? s : quoted(s);
}

}  // namespace play
