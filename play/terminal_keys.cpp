#include "terminal_keys.h"

#include <cstring>

namespace play {

namespace {
// The PC's scan codes of a key alone and with Shift, Ctrl or Alt (the
// enhanced keyboard's; Shift does not change the grey keys).
struct Scans {
    uint8_t plain, shift, ctrl, alt;
};
enum Key { Up, Down, Right, Left, Home, End, Ins, Del, PgUp, PgDn, F1, F11 = F1 + 10, F12, None };
constexpr Scans kScans[] = {
    {0x48, 0x48, 0x8D, 0x98}, {0x50, 0x50, 0x91, 0xA0}, {0x4D, 0x4D, 0x74, 0x9D}, {0x4B, 0x4B, 0x73, 0x9B},
    {0x47, 0x47, 0x77, 0x97}, {0x4F, 0x4F, 0x75, 0x9F}, {0x52, 0x52, 0x92, 0xA2}, {0x53, 0x53, 0x93, 0xA3},
    {0x49, 0x49, 0x84, 0x99}, {0x51, 0x51, 0x76, 0xA1}, {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71},
    {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
};
static_assert(sizeof kScans / sizeof kScans[0] == None);

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8. The BIOS
// looks at Alt first, then Ctrl, then Shift.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;
int scan_of(Key k, int mods) {
    const Scans& s = kScans[k];
    if (mods & (kAlt | kMeta)) return s.alt;
    if (mods & kCtrl) return s.ctrl;
    if (mods & kShift) return s.shift;
    return s.plain;
}

// The key a final letter names in CSI and SS3 alike.
Key letter_key(unsigned char c) {
    switch (c) {
    case 'A': return Up;
    case 'B': return Down;
    case 'C': return Right;
    case 'D': return Left;
    case 'H': return Home;
    case 'F': return End;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return Key(F1 + (c - 'P'));
    default: return None;
    }
}

// The key of CSI n ~ (VT220 and xterm numbering; 7 and 8 are rxvt's).
Key number_key(int n) {
    switch (n) {
    case 1:
    case 7: return Home;
    case 2: return Ins;
    case 3: return Del;
    case 4:
    case 8: return End;
    case 5: return PgUp;
    case 6: return PgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return Key(F1 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return Key(F1 + 5 + n - 17);
    case 23: return F11;
    case 24: return F12;
    default: return None;
    }
}

// Alt with a letter or a digit: Esc, then the character (the meta key of
// most terminals). 0 when the PC has no such key.
int alt_scan(unsigned char c) {
    static const struct {
        const char* row;
        int first;
    } rows[] = {{"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C}, {"1234567890", 0x78}};
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    for (auto& r : rows)
        if (const char* at = c ? std::strchr(r.row, c) : nullptr) return r.first + int(at - r.row);
    return 0;
}

// Parameters as numbers, separated by ';'; false for anything else (a
// private marker, an intermediate byte).
bool numbers(const std::string& p, int out[2]) {
    out[0] = out[1] = 0;
    int i = 0;
    for (char c : p) {
        if (c == ';') {
            if (++i > 1) return false;
        } else if (c >= '0' && c <= '9') {
            if (out[i] < 1000) out[i] = out[i] * 10 + (c - '0');
        } else {
            return false;
        }
    }
    return true;
}

int mods_of(int param) { return param >= 2 ? param - 1 : 0; }
}  // namespace

void TerminalKeys::feed(unsigned char c, uint64_t now_ms, std::vector<int>& out) {
    since_ms_ = now_ms;
    switch (state_) {
    case State::Ground:
        if (c == 27) state_ = State::Esc;
        else out.push_back(c);
        return;
    case State::Esc:
        if (c == '[' || c == 'O') {
            state_ = c == '[' ? State::Csi : State::Ss3;
            params_.clear();
        } else if (c == 27) {
            out.push_back(27);  // and this one waits in turn
        } else if (c < 0x20 || c >= 0x7F) {
            out.push_back(27);
            state_ = State::Ground;
            feed(c, now_ms, out);
        } else {
            if (int scan = alt_scan(c)) out.push_back(kExtendedKey | scan);
            state_ = State::Ground;  // Esc and any other character: no key of a PC
        }
        return;
    case State::Csi:
    case State::Ss3:
        if (c < 0x20 || c >= 0x7F) {
            // A control byte breaks the sequence off and counts as itself:
            // an Esc or a Ctrl-C is never lost in one.
            state_ = State::Ground;
            feed(c, now_ms, out);
            return;
        }
        // The Linux console's F1 to F5 are CSI [ and a letter; rxvt ends
        // Shift with the editing keys and F keys with '$'.
        bool final = c >= 0x40 || (state_ == State::Csi && c == '$') || params_ == "[";
        if (state_ == State::Csi && params_.empty() && c == '[') final = false;
        if (!final) {
            if (params_.size() < 32) params_ += char(c);
            return;
        }
        finish(c, out);
        state_ = State::Ground;
        return;
    }
}

void TerminalKeys::finish(unsigned char final, std::vector<int>& out) {
    Key key = None;
    int mods = 0;
    if (params_ == "[") {
        if (state_ == State::Csi && final >= 'A' && final <= 'E') key = Key(F1 + (final - 'A'));
    } else if (int n[2]; numbers(params_, n)) {
        if (final == 'Z' && state_ == State::Csi && params_.empty()) {
            out.push_back(kExtendedKey | 0x0F);  // Shift-Tab
            return;
        }
        if ((key = letter_key(final)) != None) {
            // CSI 1;5A, and the older SS3 5A
            mods = mods_of(state_ == State::Ss3 && params_.find(';') == std::string::npos ? n[0] : n[1]);
        } else if (state_ == State::Csi && n[0]) {
            key = number_key(n[0]);
            switch (final) {
            case '~': mods = mods_of(n[1]); break;
            case '$': mods = kShift; break;
            case '^': mods = kCtrl; break;
            case '@': mods = kCtrl | kShift; break;
            default: key = None;
            }
        }
    }
    if (key != None) out.push_back(kExtendedKey | scan_of(key, mods));
}

void TerminalKeys::quiet(uint64_t now_ms, std::vector<int>& out) {
    if (state_ == State::Ground || now_ms - since_ms_ < kEscWaitMs) return;
    if (state_ == State::Esc) out.push_back(27);
    state_ = State::Ground;  // an unfinished sequence goes with it
}

}  // namespace play
