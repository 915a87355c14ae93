// The pcsim command line: options into a Config, and the usage text.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim/pcsim.h"

namespace pcsim {

namespace {

// The command line and its options.
const char* const kUsageOptions = R"(usage: pcsim [options] PROGRAM.COM [ARG...]
Runs a DOS .COM program on a simulated PC with DOS, BIOS, timer, keyboard and
a double of the sound card's resident driver.
  --tail TEXT        the command tail exactly (default: a blank and the ARGs joined by blanks)
  --drive DIR        host folder that is the DOS current directory; names matched case-insensitively (default .)
  --driver VEC|none  install the driver double at vector VEC, 0x78 to 0x7F (default 0x7B)
  --keys LIST        key presses at virtual times, blank-separated MS:KEY items; KEY is one printable
                     character, or esc, space, enter, or break (Ctrl-Break, which sets DOS's break flag
                     and puts a 0000h word in the keyboard buffer, as a PC does), or an extended key:
                     up, down, left, right, home, end, pgup, pgdn, ins, del, f1 to f12, or 0:HH for
                     any scan code HH in hex (DOS 07h returns 0, then the scan code)
  --mips N           virtual CPU speed, millions of instructions a second, 0.01 to 100000 (default 20)
  --disk-kbs N       DOS read speed in KB a second, 1 to 10000000 (default 2000)
  --card-kb N        card memory the double offers, 0 to 4194304 (default 1024)
  --fail LIST        faults: voice (function 0 returns -1), open, read:N (the Nth read fails), dosmem (48h fails, 4Ah grows no block),
                     critical:N (a disk error in the Nth read: DOS issues INT 24h and acts on the answer,
                     ignore, retry, abort or fail; abort when the program has no handler)
  --driver-style LIST
                     how the double plays a voice, among what the driver contract allows; comma-separated:
                     ahead:N      asks (reason 1) for N buffers beyond the playing one, 1 to 3 (default 1)
                     late         asks when the playing buffer is 5 ms from its end, not when it starts
                     sync         the first reason-1 call comes inside function 0, before it returns
                     slow-start   function 0 returns only once the first buffer has played (callbacks meanwhile)
                     odd-reasons  each reason 2 is followed by calls with reasons 3 and FFFFh, to be ignored
  --break-on         start with DOS's extended Ctrl-Break checking on (BREAK ON), as a user's
                     CONFIG.SYS or shell may leave it; the trace's at_exit.break_on tells how it ended
  --exact-interrupts interrupts and callbacks come at the very instruction they fall due, as on a PC,
                     not at the next block of translated code (a busy loop runs about 2.5 times
                     slower; the times of interrupts and what follows them move by up to a block)
  --limit-ms N       virtual time after which the run is stopped, 1 to 2^40 (default 600000)
  --limit-wall S     host seconds after which the run is stopped, 0.001 to 10^9 (default 600, more
                     than the default virtual limit takes at the default speed)
  --trace FILE       the JSON trace
  --pcm FILE.wav     the bytes the digital voice played, in order, as a WAV in the record's format
  --midi FILE.mid    the bytes sent to the MIDI input, with their times, as a format-0 MIDI file
                     (one tick is one microsecond: division 1000, tempo 1000 us a quarter note)
  --help             this text
  --help-trace       the trace written by --trace, field by field
  --version          pcsim's version
)";

// The services a program finds on the simulated PC.
const char* const kUsageServices = R"(What the program finds (anything else ends the run with a fault that names
it, with its CS:IP and the registers):
  INT 21h  01h 02h 06h 07h 08h 09h 0Ah 0Bh  the console: keys from --keys, text to standard
                     output (06h with DL=FFh and 0Bh never wait; 01h-0Ch notice Ctrl-Break)
           25h 35h   set and get an interrupt vector
           2Ah 2Ch   date and time: the clock starts at midnight, 1 January 1980 (a Tuesday)
           31h 4Ch   end, staying resident or not
           33h       Ctrl-Break checking (AL 00h-02h)
           3Dh 3Eh 3Fh 40h 42h  files: --drive, read-only, only regular files beneath it (no
                     link is followed); handles 0-4 are the console's
           48h 49h 4Ah 58h  memory blocks and the allocation strategy
  INT 20h  end;  INT 23h, 24h  as DOS issues them (Ctrl-Break, a disk error with --fail)
  INT 10h  0Eh teletype, 0Fh video mode (3: 80x25 colour text, page 0), 01h cursor shape,
           02h and 03h cursor place; video memory at B800h-BFFFh is the program's to write
  INT 16h  00h read a key (waiting), 01h look for one (ZF set when none), 02h shift flags
           (10h-12h alike)
  INT 08h, 09h, 1Ch  the BIOS timer and keyboard interrupts, which a program may chain to
  the environment at PSP:2Ch (COMSPEC, then the program's own path), the PSP's tail at 80h
  the driver double at --driver VEC (its functions: --help-trace's driver_calls)
)";

// How numbers are written, and the exit codes.
const char* const kUsageExit = R"(Numbers are decimal; --driver also takes hex (0x7B).
Exit code: the program's own; 124 when the run ends by a limit, a fault or a
block (waiting for a key that never comes); 125 for a bad command line or a
--trace, --pcm or --midi file that cannot be written (checked before the run).
)";

}  // namespace

// The first piece is made a std::string because two plain char pointers cannot be added. Each
// piece ends in its own newline, so they join without separators.
std::string usage() { return std::string(kUsageOptions) + kUsageServices + kUsageExit; }

namespace {

// Virtual times on the command line (the limit, key presses) stay below
// 2^40 ms, about 35 years, so that they fit the clock's nanoseconds.
constexpr uint64_t kMaxMs = 1ull << 40;

// Takes the whole string or refuses it. The result is written last, so the caller's value survives
// a refusal. In base 10 a leading 0 changes nothing: 010 is ten.
bool parse_uint(const std::string& s, uint64_t& out, int base = 10) {
    // strtoull would itself skip blanks and take a minus sign, turning -1 into 2^64-1. In base 10
    // a letter such as a still passes this test, but strtoull then stops at it and the *end check
    // refuses it.
    if (s.empty() || !std::isxdigit(static_cast<unsigned char>(s[0]))) return false;  // no sign, no blank
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, base);
    // errno, cleared above because strtoull does not reset it on success, tells of a number beyond
    // 2^64-1; *end tells of characters left over, as in 12x.
    if (errno || *end) return false;
    out = v;
    return true;
}

// A vector in hex with 0x (as the trace writes it) or in decimal; a leading
// 0 is no octal.
bool parse_vector(const std::string& s, uint64_t& out) {
    // 0x7B goes on as 7B and gives 123. A bare 0x is too short for this branch and fails as
    // decimal, at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return parse_uint(s.substr(2), out, 16);
    return parse_uint(s, out, 10);
}

// Both bounds are allowed. Like parse_uint it wants the whole string used up and leaves out alone
// on failure, so callers can pass a Config field directly and keep its default.
bool parse_real(const std::string& s, double lo, double hi, double& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The range is tested as a negated "inside" because strtod accepts nan, and each comparison
    // with NaN is false; v < lo || v > hi would let it through.
    if (errno || *end || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

// The scan code of an extended key by name, or 0:HH; 0 for neither.
int extended_scan(const std::string& name) {
    // f11 and f12 are listed here because their codes do not follow on from f10: the sum used
    // below would give 0x45 for f11, not 0x85.
    static const struct {
        const char* name;
        int scan;
    } named[] = {{"up", 0x48},   {"down", 0x50}, {"left", 0x4B}, {"right", 0x4D}, {"home", 0x47}, {"end", 0x4F},
                 {"pgup", 0x49}, {"pgdn", 0x51}, {"ins", 0x52},  {"del", 0x53},   {"f11", 0x85},  {"f12", 0x86}};
    // The comparison minds case; parse_keys passes the name in lower case.
    for (auto& n : named)
        if (name == n.name) return n.scan;
    uint64_t v;
    // f1 gives 0x3B and f10 gives 0x44. A lone f leaves an empty number, which parse_uint refuses.
    if (name.size() >= 2 && name[0] == 'f' && parse_uint(name.substr(1), v) && v >= 1 && v <= 10) return int(0x3A + v);
    // The length allows one or two hex digits after the colon, so 0:3b gives 0x3B. 0:0 is refused,
    // since 0 is the answer for "no such key".
    if (name.size() > 2 && name.size() <= 4 && name.rfind("0:", 0) == 0 && parse_uint(name.substr(2), v, 16) &&
        v >= 1 && v <= 0xFF)
        return int(v);
    return 0;
}

// Presses are appended in the order written, without sorting, so a second --keys adds to the
// first. On failure bad holds the whole offending item, and the items before it are already in
// keys.
bool parse_keys(const std::string& list, std::vector<KeyPress>& keys, std::string& bad) {
    std::istringstream in(list);
    std::string item;
    // Extraction splits at whitespace, so a blank cannot be given as a character and has the name
    // space instead. An empty list is accepted and adds nothing.
    while (in >> item) {
        // The first colon ends the time, so a key may hold one itself: 500:0:3b is key 0:3b at 500
        // ms, and 500:: is the colon key.
        auto colon = item.find(':');
        uint64_t ms;
        // The missing colon is tested first, and ms is read after parse_uint has set it. The
        // largest time, 2^40 ms, is about 1.1e18 ns, below the 9.2e18 that a signed 64-bit count
        // holds.
        if (colon == std::string::npos || !parse_uint(item.substr(0, colon), ms) || ms > kMaxMs) {
            bad = item;
            return false;
        }
        std::string k = item.substr(colon + 1);
        std::string low;
        // Names match in either case through low, while k keeps the case typed, so that A and a
        // stay different keys. The cast is needed because tolower is undefined for negative char
        // values.
        for (char c : k) low += char(std::tolower((unsigned char)c));
        int key;
        if (low == "esc") key = 27;
        else if (low == "space") key = 32;
        else if (low == "enter") key = 13;
        else if (low == "break") key = kBreak;
        else if (k.size() == 1 && k[0] > 32 && k[0] < 127) key = k[0];
        else if (int scan = extended_scan(low)) key = extended_key(uint8_t(scan));
        else {
            // An empty key, as in 500:, also ends up here.
            bad = item;
            return false;
        }
        keys.push_back({ms, key});
    }
    return true;
}

// The items of a list separated by commas or blanks.
std::vector<std::string> list_items(const std::string& list) {
    // Commas become blanks in a copy, so one extraction loop handles both separators. Runs of them
    // give no empty items: "voice,,open" yields two.
    std::string s = list;
    for (auto& c : s)
        if (c == ',') c = ' ';
    std::istringstream in(s);
    std::vector<std::string> items;
    for (std::string item; in >> item;) items.push_back(item);
    return items;
}

// Faults add up over the items and over repeated options; for read and critical the last N stands.
// Items before a bad one have already been set in f.
bool parse_faults(const std::string& list, Faults& f, std::string& bad) {
    for (const std::string& item : list_items(list)) {
        uint64_t n;
        if (item == "voice") f.voice = true;
        else if (item == "open") f.open = true;
        else if (item == "dosmem") f.dosmem = true;
        else if (item.rfind("read:", 0) == 0 && parse_uint(item.substr(5), n) && n > 0 && n < 1u << 30)
            f.read_n = int(n);
        else if (item.rfind("critical:", 0) == 0 && parse_uint(item.substr(9), n) && n > 0 && n < 1u << 30)
            f.critical_n = int(n);
        else {
            // read:0 is refused here, as reads are counted from 1. The upper bound of 2^30 keeps N
            // within an int.
            bad = item;
            return false;
        }
    }
    return true;
}

}  // namespace

// Styles combine freely, a later ahead:N replaces an earlier one, and an empty list leaves st as
// it was.
bool parse_driver_style(const std::string& list, DriverStyle& st, std::string& bad) {
    for (const std::string& item : list_items(list)) {
        // With the three spellings compared whole, item[6] is sure to be the digit after "ahead:";
        // '2' - '0' gives 2.
        if (item == "ahead:1" || item == "ahead:2" || item == "ahead:3") st.ahead = item[6] - '0';
        else if (item == "late") st.late = true;
        else if (item == "sync") st.sync = true;
        else if (item == "slow-start") st.slow_start = true;
        else if (item == "odd-reasons") st.odd_reasons = true;
        else {
            bad = item;
            return false;
        }
    }
    return true;
}

namespace {

// Returns false whatever it is given, so that a caller can set the message and fail in one return
// statement. Without want, the message stops after the option's name.
bool bad_value(const std::string& opt, const std::string& v, std::string& error, const std::string& want = "") {
    error = "bad value '" + v + "' for " + opt + (want.empty() ? "" : ": " + want);
    return false;
}

// This list must agree with apply_option's chain. A name missing here is refused as unknown before
// it gets there; a name missing there would be accepted and do nothing, since the chain has no
// final else.
bool takes_value(const std::string& opt) {
    static const char* with_value[] = {"--tail",       "--drive",   "--driver", "--keys",         "--mips",
                                       "--disk-kbs",   "--card-kb", "--fail",   "--driver-style", "--limit-ms",
                                       "--limit-wall", "--trace",   "--pcm",    "--midi"};
    bool known = false;
    for (auto* o : with_value) known = known || opt == o;
    return known;
}

// One option with its value into the Config; false with the error.
bool apply_option(const std::string& a, const std::string& val, Config& cfg, std::string& trace_path,
                  std::string& error) {
    uint64_t n;
    std::string item;
    // An empty TEXT still counts as a given tail, so take_program does not join the arguments in
    // its place.
    if (a == "--tail") cfg.tail = val;
    else if (a == "--drive") cfg.drive = val;
    else if (a == "--driver") {
        // 0 stands for no driver, and cannot be mistaken for a vector because the accepted ones
        // start at 0x78.
        if (val == "none") cfg.driver_vector = 0;
        else if (parse_vector(val, n) && n >= 0x78 && n <= 0x7F) cfg.driver_vector = int(n);
        else return bad_value(a, val, error, "0x78 to 0x7F, or none");
    } else if (a == "--keys") {
        // The error names the one bad item, not the whole list.
        if (!parse_keys(val, cfg.keys, item)) return bad_value(a, item, error);
    } else if (a == "--mips") {
        if (!parse_real(val, 0.01, 100000, cfg.mips)) return bad_value(a, val, error, "a number from 0.01 to 100000");
    } else if (a == "--disk-kbs") {
        if (!parse_real(val, 1, 10000000, cfg.disk_kbs)) return bad_value(a, val, error, "a number from 1 to 10000000");
    } else if (a == "--card-kb") {
        if (!parse_uint(val, n) || n > 4 * 1024 * 1024)
            return bad_value(a, val, error, "a whole number from 0 to 4194304");
        cfg.card_kb = uint32_t(n);
    } else if (a == "--fail") {
        if (!parse_faults(val, cfg.faults, item)) return bad_value(a, item, error);
    } else if (a == "--driver-style") {
        if (!parse_driver_style(val, cfg.driver_style, item)) return bad_value(a, item, error);
    } else if (a == "--limit-ms") {
        if (!parse_uint(val, n) || n < 1 || n > kMaxMs)
            return bad_value(a, val, error, "a whole number from 1 to 2^40");
        cfg.limit_ms = n;
    } else if (a == "--limit-wall") {
        // The lower bound keeps 0 out of reach of the user, and main relies on that: it reads 0 as
        // "not given" and puts in 600.
        if (!parse_real(val, 0.001, 1e9, cfg.limit_wall_s))
            return bad_value(a, val, error, "a number from 0.001 to 10^9");
    } else if (a == "--trace") trace_path = val;
    else if (a == "--pcm") cfg.pcm_path = val;
    else if (a == "--midi") cfg.midi_path = val;
    return true;
}

// The program and its arguments after the options.
bool take_program(int argc, char** argv, int i, Config& cfg, std::string& error) {
    if (i >= argc) {
        error = "no program given";
        return false;
    }
    // From here on nothing is read as an option, so arguments that begin with -- reach the
    // program.
    cfg.program = argv[i++];
    for (; i < argc; ++i) cfg.args.push_back(argv[i]);
    // This tail is built just to measure it and is not stored in cfg. Arguments a and bc give " a
    // bc", 5 characters with the leading blank.
    std::string tail = cfg.tail ? *cfg.tail : std::string();
    if (!cfg.tail)
        for (auto& a : cfg.args) tail += " " + a;
    // The PSP has 128 bytes for the tail at 80h: a length byte, the text and a closing carriage
    // return, which leaves 126.
    if (tail.size() > 126) {
        error = "command tail longer than 126 characters";
        return false;
    }
    return true;
}

}  // namespace

// False does not always mean a mistake: for the help and version options error holds the bare
// word, which main's answer_without_run looks for before treating the text as a refusal. cfg may
// be partly filled by then.
bool parse_args(int argc, char** argv, Config& cfg, std::string& trace_path, std::string& error) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {  // the program comes next, whatever its name
            ++i;
            break;
        }
        // The first argument without two leading dashes is the program, even -x. A bare -- would
        // pass this test and be refused as unknown, so it is handled above.
        if (a.size() < 2 || a[0] != '-' || a[1] != '-') break;
        std::string val;
        bool has_val = false;
        // Only the first = splits, so --tail=a=b gives a=b. has_val marks a value that is present
        // but empty, as in --tail=, which must not swallow the next argument.
        if (auto eq = a.find('='); eq != std::string::npos) {
            val = a.substr(eq + 1);
            a = a.substr(0, eq);
            has_val = true;
        }
        if (a == "--help" || a == "--help-trace" || a == "--version") {
            error = a.substr(2);
            return false;
        }
        // A switch written with a value, such as --break-on=1, skips its branch and is refused
        // below as unknown.
        if (a == "--exact-interrupts" && !has_val) {
            cfg.exact_interrupts = true;
            continue;
        }
        if (a == "--break-on" && !has_val) {
            cfg.break_on = true;
            continue;
        }
        if (!takes_value(a)) {
            error = "unknown option '" + a + "'";
            return false;
        }
        if (!has_val) {
            if (i + 1 >= argc) {
                error = "option " + a + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, even with leading dashes. The
            // increment here steps over it, and the loop's own moves on to the next option.
            val = argv[++i];
        }
        if (!apply_option(a, val, cfg, trace_path, error)) return false;
    }
    return take_program(argc, argv, i, cfg, error);
}

}  // namespace pcsim
