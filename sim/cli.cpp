// The pcsim command line: options into a Config, and the usage text.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/pcsim.h"

namespace pcsim {

// The ranges and defaults stated here are plain text, tied to nothing: a limit changed in
// parse_args, parse_keys, parse_faults or parse_driver_style has to be changed here by hand as
// well.
std::string usage() {
    return R"(usage: pcsim [options] PROGRAM.COM [ARG...]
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
  --exact-interrupts interrupts and callbacks come at the very instruction they fall due, as on a PC,
                     not at the next block of translated code (a busy loop runs about 2.5 times
                     slower; the times of interrupts and what follows them move by up to a block)
  --limit-ms N       virtual time after which the run is stopped, 1 to 2^40 (default 600000)
  --trace FILE       the JSON trace
  --pcm FILE.wav     the bytes the digital voice played, in order, as a WAV in the record's format
  --midi FILE.mid    the bytes sent to the MIDI input, with their times, as a format-0 MIDI file
                     (one tick is one microsecond: division 1000, tempo 1000 us a quarter note)
  --help             this text
  --help-trace       the trace written by --trace, field by field
  --version          pcsim's version
Numbers are decimal; --driver also takes hex (0x7B).
Exit code: the program's own; 124 when the run ends by the limit, a fault or a
block (waiting for a key that never comes); 125 for a bad command line.
)";
}

// A raw string, so line breaks and column alignment reach the user as typed. It is asked for
// through parse_args, which hands back the word "help-trace" instead of printing anything itself.
std::string trace_help() {
    return R"(The trace (pcsim --trace FILE): one JSON object, its members always in
this order, so that the same run gives the same bytes.

Times are virtual, in microseconds since the program started. Registers,
segments, offsets, linear addresses and interrupt vectors are strings in
hex with 0x, as on the command line ("vector": "0x7B" for --driver 0x7B,
"ax": "0x00FF"); every other number is a decimal JSON number.

exit_code      number or null   the program's exit code; null unless end is "exit"
end            string           how the run ended:
                 "exit"     the program ended through DOS (or by Ctrl-Break or
                            a critical error, see below)
                 "fault"    pcsim stopped a program that did what a PC would
                            not allow or what pcsim does not offer: see fault
                 "blocked"  the program waits for a key that never comes
                 "limit"    virtual time reached --limit-ms (the block of
                            instructions under way ends first: at most 512
                            instructions later)
                 "stopped"  a front end built on pcsim (pvplay) ended the run;
                            the pcsim command never gives it
fault          string           only when end is "fault": what happened, with CS:IP
                                in hex, e.g. "invalid instruction at 0400:0100"
break_exit     boolean          the program ended by Ctrl-Break (INT 23h had DOS end it)
critical_exit  boolean          the program ended by an Abort answer to INT 24h
virtual_us     number, us       virtual time at the end
instructions   number           instructions executed
screen         string           text written through the BIOS teletype (INT 10h AH=0Eh)
stdout         string           text written to standard output (DOS handle 1)
stderr         string           text written to standard error (DOS handle 2)
driver_calls   array            every call of the driver double, in order, each:
  t_us         number, us       when it was made
  fn           number           the function code (AX)
  vector       hex string       the interrupt vector whose entry was called
  ax bx cx dx di es  hex strings  the registers at the call
  out_ax out_dx  hex strings    what the driver returned, for the functions that
                                return something (absent otherwise)
  record       string           function 0 only: the 28 bytes of the sound record at
                                ES:DI, in hex
  bytes_sha256 string           function 10 only: SHA-256 of the BX:DX bytes at ES:DI
callbacks      array            every call of the program's callback by the driver, each:
  t_us         number, us       when it was made
  reason       number           0 voice ended, 1 next buffer wanted, 2 buffer played
                                (also 3 and 65535 with --driver-style odd-reasons)
  voice        number           the voice it is about
  result       number           what the callback returned in AX, signed
  instructions number           instructions it ran, from entry to return
  leaked       string           what it changed that the driver does not put back
                                ("FS", "GS", "EAX" ... "ESP", blank-separated); "" if nothing
buffers        array            every buffer the digital voice took, in order, each:
  t_us         number, us       when it took it
  voice        number
  seg off      hex strings      the buffer's far address
  len          number, bytes
  rate         number, Hz       the rate it plays at
pcm_bytes      number, bytes    bytes the digital voice played (--pcm FILE has them)
pcm_sha256     string           SHA-256 of those bytes, in hex
pcm_format     object           the format of the first voice:
  rate         number, Hz       0 when no voice ever started
  bits         number           8 or 16
  channels     number           1 or 2
underruns      number           voices that ended for want of a buffer and were
                                followed by another start
midi           array            every byte sent to the MIDI input, each:
  t_us         number, us
  byte         number           the byte, 0 to 255
pit            array            every write to the interval timer, each:
  t_us         number, us
  port         number           64 (40h, channel 0) or 67 (43h, control)
  value        number           the byte written
interrupts     object
  int8         number           timer interrupts (INT 8) delivered
  handler_instructions  number  instructions the program's own INT 8 handler ran
                                (without the BIOS handler it chains to)
  chained      number           timer interrupts that reached the BIOS's INT 8 handler
violations     array            the first 1000 writes outside the memory the program
                                owns (each kept out of memory), each:
  t_us         number, us
  cs ip        hex strings      the writing instruction
  addr         hex string       the linear address written
  size         number, bytes
violation_count  number         all such writes, also those past the first 1000
unsafe_calls   array            the first 1000 DOS or BIOS services asked for where
                                a PC's, not being reentrant, do not allow them
                                (each served all the same), each:
  t_us         number, us
  inside       string           "callback": in the driver's callback (any DOS or
                                BIOS service); "timer": in the program's own
                                INT 8 handler (DOS only); "critical": in its
                                INT 24h handler (DOS but 01h-0Ch, 30h, 59h)
  vector       hex string       the service's interrupt: "0x21" DOS, "0x10" video
  ax           hex string       AX as asked
  cs ip        hex strings      the asking `int`; for a far call into the BIOS
                                entry a vector holds, its return address
unsafe_call_count  number       all such calls, also those past the first 1000
at_exit        object           the machine when the run ended:
  vectors_changed  array of hex strings  the interrupt vectors that differ from the
                                start (DOS puts back 22h to 24h itself at exit)
  pit_divisor  number           the timer's channel 0 divisor (65536 is the BIOS's
                                18.2 Hz)
  open_files   number           files the program left open
  dos_blocks   number           DOS memory blocks still allocated after the exit
                                (a resident program's); while it runs, its blocks
                                besides its own and its environment
  held_blocks  number           DOS memory blocks the program still held as it
                                ended (before DOS freed them), besides its own and
                                the environment its PSP names; if it never ended,
                                those it held when the run did
  held_paras   number           their size in paragraphs (16 bytes)
  keys_left    number           keys still waiting in the keyboard buffer
  bios_ticks   number           the BIOS time-of-day count (0040:006C), 18.2 a second
)";
}

namespace {

// Virtual times on the command line (the limit, key presses) stay below
// 2^40 ms, about 35 years, so that they fit the clock's nanoseconds.
constexpr uint64_t kMaxMs = 1ull << 40;

// Succeeds only when the whole of s is a number in the given base, and writes out only then, so a
// caller may read its variable only after a true result. "12" gives 12; "", "-1", " 7" and "12x"
// fail.
bool parse_uint(const std::string& s, uint64_t& out, int base = 10) {
    // strtoull by itself would skip leading blanks and accept a minus sign, turning "-1" into the
    // largest 64-bit value. A hex letter passes this test in base 10 too, but strtoull then stops
    // at it and the check of end refuses it.
    if (s.empty() || !std::isxdigit(static_cast<unsigned char>(s[0]))) return false;  // no sign, no blank
    // strtoull sets errno on overflow but does not reset it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, base);
    // errno catches a number past 64 bits; a character left at end catches trailing text, such as
    // the x of "12x".
    if (errno || *end) return false;
    out = v;
    return true;
}

// A vector in hex with 0x (as the trace writes it) or in decimal; a leading
// 0 is no octal.
bool parse_vector(const std::string& s, uint64_t& out) {
    // The prefix is cut off before parsing: "0x7B" becomes "7B" in base 16, which is 123. A bare
    // "0x" is too short for this branch and fails as decimal. "010" goes the decimal way and gives
    // 10, not 8.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return parse_uint(s.substr(2), out, 16);
    return parse_uint(s, out, 10);
}

// Both bounds are inclusive, and out keeps its old value on failure, so parse_args can pass a
// Config field straight in. Exponents are accepted, as strtod reads them: "2e1" is 20.
bool parse_real(const std::string& s, double lo, double hi, double& out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The range test is written as a negated "inside" because strtod also reads "nan", for which
    // every comparison is false: v < lo || v > hi would let it through. "inf" fails against hi.
    if (errno || *end || !(v >= lo && v <= hi)) return false;
    out = v;
    return true;
}

// The scan code of an extended key by name, or 0:HH; 0 for neither.
int extended_scan(const std::string& name) {
    // Names are in lower case, so the caller has to lower its text first. F11 and F12 are listed
    // because their codes, 85h and 86h, do not follow on from F10's 44h; F1 to F10 are computed
    // below.
    static const struct {
        const char* name;
        int scan;
    } named[] = {{"up", 0x48},   {"down", 0x50}, {"left", 0x4B}, {"right", 0x4D}, {"home", 0x47}, {"end", 0x4F},
                 {"pgup", 0x49}, {"pgdn", 0x51}, {"ins", 0x52},  {"del", 0x53},   {"f11", 0x85},  {"f12", 0x86}};
    for (auto& n : named)
        if (name == n.name) return n.scan;
    uint64_t v;
    // F1 to F10 have consecutive codes from 3Bh: "f1" gives 3Ah + 1 = 3Bh and "f10" gives 3Ah + 10
    // = 44h. "f0" and "f13" fall through to the final 0.
    if (name.size() >= 2 && name[0] == 'f' && parse_uint(name.substr(1), v) && v >= 1 && v <= 10) return int(0x3A + v);
    // The length limit leaves one or two hex digits after "0:", so "0:3B" gives 3Bh, the same key
    // as "f1". "0:00" is refused, since 0 is this function's answer for no match.
    if (name.size() > 2 && name.size() <= 4 && name.rfind("0:", 0) == 0 && parse_uint(name.substr(2), v, 16) &&
        v >= 1 && v <= 0xFF)
        return int(v);
    return 0;
}

// Appends to keys, so a repeated --keys adds to the earlier list. On a bad item it stops and puts
// that item in bad, with the presses before it already appended. "500:a 1000:esc" gives {500, 97}
// and {1000, 27}; an empty list succeeds and adds nothing.
bool parse_keys(const std::string& list, std::vector<KeyPress>& keys, std::string& bad) {
    std::istringstream in(list);
    std::string item;
    // Extraction splits at any white space, which is why the blank key has to be spelled "space".
    while (in >> item) {
        // Only the first colon separates time from key, so the key part may hold colons itself:
        // "500:0:3B" is scan code 3Bh at 500 ms, and "500::" is the colon key.
        auto colon = item.find(':');
        uint64_t ms;
        // The order of the tests matters: a missing colon is caught before substr, and ms is
        // compared only once parse_uint has set it. A missing time, as in ":a", fails in
        // parse_uint.
        if (colon == std::string::npos || !parse_uint(item.substr(0, colon), ms) || ms > kMaxMs) {
            bad = item;
            return false;
        }
        std::string k = item.substr(colon + 1);
        std::string low;
        // The cast is needed because tolower is undefined for negative values other than EOF,
        // which a plain char above 127 can be. The lowered copy serves only for names; k keeps its
        // case for single characters.
        for (char c : k) low += char(std::tolower((unsigned char)c));
        int key;
        // Names match in either case, but a single character is taken from k, so "A" and "a" stay
        // different keys (65 and 97). The range 33 to 126 leaves out the blank and control
        // characters. Extended names come last, where a scan code of 0 means no match and leads to
        // the error.
        if (low == "esc") key = 27;
        else if (low == "space") key = 32;
        else if (low == "enter") key = 13;
        else if (low == "break") key = kBreak;
        else if (k.size() == 1 && k[0] > 32 && k[0] < 127) key = k[0];
        else if (int scan = extended_scan(low)) key = extended_key(uint8_t(scan));
        else {
            // An empty key, as in "500:", ends up here too. The whole item is reported, time
            // included, so the user can find it in the list.
            bad = item;
            return false;
        }
        // Presses are kept in the order given; nothing here sorts them by time.
        keys.push_back({ms, key});
    }
    return true;
}

// Only sets what an item names and clears nothing, so several --fail options add up, while a later
// read:N or critical:N replaces the earlier number. On a bad item the faults before it stay set
// and bad names the culprit.
bool parse_faults(const std::string& list, Faults& f, std::string& bad) {
    std::string s = list;
    // With commas turned into blanks, stream extraction does the splitting: blanks separate items
    // as well, and doubled or trailing commas yield no empty item.
    for (auto& c : s)
        if (c == ',') c = ' ';
    std::istringstream in(s);
    std::string item;
    while (in >> item) {
        // Set only by the items that carry a number. "read:3" parses the text from position 5,
        // "critical:3" from position 9, the lengths of the prefixes. The number must be from 1 to
        // 2^30 - 1, so the casts to int lose nothing.
        uint64_t n;
        if (item == "voice") f.voice = true;
        else if (item == "open") f.open = true;
        else if (item == "dosmem") f.dosmem = true;
        else if (item.rfind("read:", 0) == 0 && parse_uint(item.substr(5), n) && n > 0 && n < 1u << 30)
            f.read_n = int(n);
        else if (item.rfind("critical:", 0) == 0 && parse_uint(item.substr(9), n) && n > 0 && n < 1u << 30)
            f.critical_n = int(n);
        else {
            bad = item;
            return false;
        }
    }
    return true;
}

}  // namespace

// Same scheme as parse_faults: items add to what st already holds, and the first unknown one stops
// the parse and is returned in bad. Unlike the other list parsers it has external linkage, so
// changing its signature can affect callers elsewhere.
bool parse_driver_style(const std::string& list, DriverStyle& st, std::string& bad) {
    std::string s = list;
    for (auto& c : s)
        if (c == ',') c = ' ';
    std::istringstream in(s);
    std::string item;
    while (in >> item) {
        // The three spellings are compared whole, so item[6], the character after "ahead:", is
        // certain to be a digit from 1 to 3: "ahead:2" gives '2' - '0' = 2. When ahead is given
        // twice, the last one counts.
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

namespace {}  // namespace

// Options come first, then the program, then its arguments. False does not always mean a mistake:
// for --help, --help-trace and --version, error holds just the word "help", "help-trace" or
// "version", which the caller has to tell from a message. After false, cfg may already hold the
// options read so far.
bool parse_args(int argc, char** argv, Config& cfg, std::string& trace_path, std::string& error) {
    int i = 1;
    // Returns false so that a branch can fill in error and leave in one statement. For --mips 0
    // the text is "bad value '0' for --mips: a number from 0.01 to 100000"; without want it ends
    // after the option's name.
    auto bad = [&](const std::string& opt, const std::string& v, const std::string& want = "") {
        error = "bad value '" + v + "' for " + opt + (want.empty() ? "" : ": " + want);
        return false;
    };
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // The first argument that does not start with two dashes is the program, even one with a
        // single dash. Options after it belong to the program: in "--mips 5 A.COM --mips 9" the
        // speed is 5 and A.COM gets "--mips 9".
        if (a.size() < 2 || a[0] != '-' || a[1] != '-') break;
        std::string val;
        bool has_val = false;
        // Cut at the first equals sign only, so "--tail=a=b" has the value "a=b". has_val tells
        // "--tail=", an empty value, from "--tail", which takes the next argument.
        if (auto eq = a.find('='); eq != std::string::npos) {
            val = a.substr(eq + 1);
            a = a.substr(0, eq);
            has_val = true;
        }
        // Ends the parse at once, so no program is needed and later arguments go unchecked. An
        // error in an earlier option still wins, having returned before this.
        if (a == "--help" || a == "--help-trace" || a == "--version") {
            error = a.substr(2);
            return false;
        }
        // The one option without a value. Given as "--exact-interrupts=1" it is not taken here,
        // and as it is missing from the table below it is refused as unknown.
        if (a == "--exact-interrupts" && !has_val) {
            cfg.exact_interrupts = true;
            continue;
        }
        // Every option handled in the chain below must be listed here too: left out, it is refused
        // as unknown before the chain is reached. Listed here but missing there, it would take its
        // value and do nothing.
        static const char* with_value[] = {"--tail",     "--drive",   "--driver", "--keys",         "--mips",
                                           "--disk-kbs", "--card-kb", "--fail",   "--driver-style", "--limit-ms",
                                           "--trace",    "--pcm",     "--midi"};
        bool known = false;
        for (auto* o : with_value) known = known || a == o;
        // Checked before a value is fetched, so a misspelled last option is reported as unknown
        // and not as lacking a value.
        if (!known) {
            error = "unknown option '" + a + "'";
            return false;
        }
        if (!has_val) {
            if (i + 1 >= argc) {
                error = "option " + a + " needs a value";
                return false;
            }
            // The next argument is taken as it is, even when it begins with dashes, and i moves
            // past it so the loop does not read it as an option.
            val = argv[++i];
        }
        uint64_t n;
        // Even an empty value counts as given: "--tail=" makes the tail exactly empty, where
        // leaving the option out builds it from the arguments.
        if (a == "--tail") cfg.tail = val;
        else if (a == "--drive") cfg.drive = val;
        else if (a == "--driver") {
            // Vector 0 stands for no driver double; the range check below keeps a number from
            // meaning the same by accident.
            if (val == "none") cfg.driver_vector = 0;
            else if (parse_vector(val, n) && n >= 0x78 && n <= 0x7F) cfg.driver_vector = int(n);
            else return bad(a, val, "0x78 to 0x7F, or none");
        } else if (a == "--keys") {
            std::string item;
            // Reports the item that failed, not the whole list; --fail and --driver-style do
            // likewise.
            if (!parse_keys(val, cfg.keys, item)) return bad(a, item);
        } else if (a == "--mips") {
            if (!parse_real(val, 0.01, 100000, cfg.mips)) return bad(a, val, "a number from 0.01 to 100000");
        } else if (a == "--disk-kbs") {
            if (!parse_real(val, 1, 10000000, cfg.disk_kbs)) return bad(a, val, "a number from 1 to 10000000");
        } else if (a == "--card-kb") {
            // The limit is 4194304, so the cast to 32 bits cannot cut the number. 0 is allowed.
            if (!parse_uint(val, n) || n > 4 * 1024 * 1024) return bad(a, val, "a whole number from 0 to 4194304");
            cfg.card_kb = uint32_t(n);
        } else if (a == "--fail") {
            std::string item;
            if (!parse_faults(val, cfg.faults, item)) return bad(a, item);
        } else if (a == "--driver-style") {
            std::string item;
            if (!parse_driver_style(val, cfg.driver_style, item)) return bad(a, item);
        } else if (a == "--limit-ms") {
            // 0 is refused. The upper bound keeps the limit in nanoseconds within 64 bits: 2^40 ms
            // times 10^6 is about 1.1 * 10^18, below 1.8 * 10^19.
            if (!parse_uint(val, n) || n < 1 || n > kMaxMs) return bad(a, val, "a whole number from 1 to 2^40");
            cfg.limit_ms = n;
        } else if (a == "--trace") trace_path = val;
        else if (a == "--pcm") cfg.pcm_path = val;
        else if (a == "--midi") cfg.midi_path = val;
    }
    // Reached with only options on the command line, or with nothing at all.
    if (i >= argc) {
        error = "no program given";
        return false;
    }
    cfg.program = argv[i++];
    for (; i < argc; ++i) cfg.args.push_back(argv[i]);
    // Built only to check its length: the joined text is not stored, and cfg keeps tail and args
    // apart. An explicit tail replaces the arguments here, though they stay in cfg.args. Without
    // one, each argument gets a leading blank: A and B give " A B", 4 characters.
    std::string tail = cfg.tail ? *cfg.tail : std::string();
    if (!cfg.tail)
        for (auto& a : cfg.args) tail += " " + a;
    // DOS keeps the tail in the 128 bytes at offset 80h of the PSP: a length byte, the text and a
    // closing carriage return, which leaves 126 for the text.
    if (tail.size() > 126) {
        error = "command tail longer than 126 characters";
        return false;
    }
    return true;
}

}  // namespace pcsim
