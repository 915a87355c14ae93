/*
 * Rewrites DOS output bytes as text for a host terminal. visible_text sorts each byte into one of
 * three kinds: copied as it is, shown in caret form, or, from 80h up, looked up in the table and
 * encoded, or given an M- prefix. It keeps no state between calls, so output may arrive in pieces.
 */
#include "sim/cli/console_text.h"

namespace pcsim {

namespace {
// Code page 437 from 80h to FFh.
const char16_t kCp437High[128] = {
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥', u'₧', u'ƒ',
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»',
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    u'α', u'ß', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩',
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0',
};

// There is no one-byte case because the table holds nothing below 80h. E9h becomes C3h A9h.
void utf8(std::string& out, char16_t c) {
    if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Adding 40h turns 1Bh into [. DEL needs its own case, as the sum would be BFh.
void caret(std::string& out, unsigned char c) {
    out += '^';
    out += c == 0x7F ? '?' : char(c + '@');
}
}  // namespace

std::string visible_text(const std::string& bytes, bool utf8_terminal) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c == '\r' || c == '\n' || c == '\b' || c == '\t' || c == '\a' || (c >= 0x20 && c < 0x7F)) {
            out += char(c);
        } else if (c < 0x80) {
            caret(out, c);
        } else if (utf8_terminal) {
            utf8(out, kCp437High[c - 0x80]);
        } else {
            out += "M-";
            // 9Bh becomes 1Bh here and is shown as M-^[.
            unsigned char low = c & 0x7F;
            if (low < 0x20 || low == 0x7F) caret(out, low);
            else out += char(low);
        }
    }
    return out;
}

}  // namespace pcsim
