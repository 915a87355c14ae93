// pcsim: a PC that runs a real DOS .COM program with DOS, BIOS, the timer,
// the keyboard and a double of the sound card's resident driver.
// This header is the library's public face: program tests and `pv play`
// build on it. Extend it only by adding.
//
// The machine as a program finds it:
// - The .COM is loaded at PSP 0400h:0100h with the largest block (up to
//   A000h), registers as DOS leaves them (AX=BX=0, CX=00FFh, DX=DS=ES=SS=
//   CS, SI=0100h, DI=SP=FFFEh, BP=091Ch, IF set). Its environment holds
//   COMSPEC=C:\COMMAND.COM only (no PATH) and then "C:\NAME.COM", the
//   program file's name in upper case. The tail is at 80h.
// - Every vector starts out at a stub `int n; iret` in segment F000h; DOS
//   restores INT 22h-24h from the PSP at exit, as DOS does, and frees every
//   block the program owns (all stay with 31h, keep resident).
// - Keys come through IRQ1 and INT 9, whose BIOS handler stores them; the
//   interrupt controller holds IRQ1 back while IRQ0 is in service. An end
//   of interrupt with nothing in service is a fault.
// - Ctrl-Break sets the break flag and puts 0000h in the keyboard buffer.
//   DOS notices it in functions 01h-0Ch, or in every call once 33h/01h
//   (or Config::break_on) turned extended checking on, but never in the
//   direct console calls 06h and 07h; it then takes the 0000h word out of the
//   buffer and issues INT 23h. A handler that returns with IRET (or RETF
//   with carry clear) lets the call start again; RETF with carry set, or
//   no handler of the program's, ends the program with exit code 0 and
//   Result::break_exit set.
// - Faults::critical_n makes that DOS read meet a disk error: DOS issues
//   INT 24h through the vector table on the caller's stack (below the
//   caller's IRET frame and its AX, BX, CX, DX, SI, DI, BP, DS, ES) with
//   AH=3Eh (a read in the data area; ignore, retry and fail allowed), AL=2
//   (drive C), DI=000Bh (read fault), BP:SI a block device's header. It acts
//   on AL as the handler returns with IRET: 0 ignore (the read counts as
//   done, the buffer keeps what it held), 1 retry (the read is made again
//   and succeeds), 2 abort (the program ends, exit code 0,
//   Result::critical_exit set), 3 fail (carry set, AX=53h). With no
//   handler of the program's the answer is abort, as from the shell's
//   prompt.
// - The BIOS teletype (INT 10h AH=0Eh) writes to the page BH names; the
//   screen (Result::screen) is page 0, so text for another page is not on it.
// - DOS open (3Dh) takes access codes 0 to 2 alone: sharing or inheritance
//   bits (AL above 7) are an invalid access code (0Ch), as on DOS 2, and
//   the drive is read-only (codes 1 and 2 are refused with 05h).
// - Interrupts and driver callbacks come between blocks of translated code,
//   up to a block after they fall due; with Config::exact_interrupts at the
//   instruction where they fall due, as on a PC, between any two stores.
// - A DOS read keeps DOS busy for its disk time with interrupts on: timer
//   interrupts and driver callbacks come during it.
// - DOS and the BIOS are not reentrant: a DOS or BIOS service asked for
//   inside a driver callback, a DOS service inside the program's own INT 8
//   handler, or one but 01h-0Ch, 30h and 59h inside its INT 24h handler, is
//   served but listed in Result::unsafe_calls.
// - The driver double: "PALVOREN" at offset 103h and the gate `int 0FEh;
//   retf` at offset 110h of segment 0100h (further signed vectors: 0120h,
//   0140h, ...). Function 19 hands out card addresses from 20h up, first
//   fit, in 32-byte steps, within card_kb; 0 when it does not fit. One
//   voice at a time: function 0 while a voice runs returns -1, and so does
//   a record with a sample rate of 0. The voice
//   asks for the next buffer (reason 1) when a buffer starts playing with
//   none queued behind it, and once more when a buffer ends with none
//   queued; refused then, it ends with reason 0. Each buffer comes back
//   with reason 2 in order; a stop (7) returns the held buffers with
//   reason 2, then reason 0. Callbacks run on the double's stack
//   (SS=DS=ES=0200h, SP=1000h before the pushes) with IF clear, only while
//   the program has IF set, never two at once. Afterwards the double puts
//   back only the 16-bit registers it saved, as 16-bit code does: FS, GS
//   and the upper halves stay as the callback left them. An unknown
//   function code is a fault. Function 14 (load the patches) takes 200 ms
//   with interrupts on, as a card reading its patch files does. Before each
//   callback the out-parameters *buf, *size and *rate hold the pattern
//   A5C35A3Ch (its low word for *rate), not zeros: answered 0, reason 1
//   must leave them so; answered 1, a buffer reaching past 1 MB is a fault.
//   Near-miss vectors carry "PALVOREX" and a gate of their own.
// - An instruction a 386 refuses (an undefined opcode, a far call or jump
//   through a register, LOCK before a compare) ends the run with the fault
//   "invalid instruction at CS:IP", the address of its first byte; INT 6
//   is not taken. A move to a debug register ends it with "unsupported
//   instruction (a move to a debug register) at CS:IP".
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pcsim {

// A key press at a virtual time. key is the ASCII code (27 Esc, 13 Enter,
// 32 space), extended_key(scan) for a key without one, or kBreak for
// Ctrl-Break.
constexpr int kBreak = -1;
// Arrows, function keys, Alt combinations: the keyboard buffer gets 00h
// and the scan code, and DOS 07h returns 0, then the scan code.
constexpr int kExtendedKey = 0x100;
constexpr int extended_key(uint8_t scan) { return kExtendedKey | scan; }
// Returned by Hooks::tick among the keys: end the run now (end "stopped").
constexpr int kEndRun = -2;
struct KeyPress {
    uint64_t t_ms = 0;
    int key = 0;
};

// How the driver double plays a voice, among the behaviours the driver
// contract allows (pcsim --driver-style).
struct DriverStyle {
    int ahead = 1;             // buffers it asks for (reason 1) beyond the one playing: 1, 2 or 3
    bool late = false;         // asks when the playing buffer nears its end, not when it starts
    bool sync = false;         // the first reason-1 call comes inside function 0, before it returns
    bool slow_start = false;   // function 0 returns only 2 ms later, interrupts on, the voice playing meanwhile
    bool odd_reasons = false;  // also calls back with reasons 3 and FFFFh, which the program must ignore
};

struct Faults {
    bool voice = false;   // driver function 0 returns -1
    bool open = false;    // every DOS open (3Dh) fails
    int read_n = 0;       // the Nth DOS read (3Fh) fails; 0 = none
    int critical_n = 0;   // the Nth DOS read meets a disk error: INT 24h; 0 = none
    bool dosmem = false;  // DOS has no memory: allocate (48h) fails, and 4Ah grows no block
};

struct DriverCall;

// What a live front end (pv play) plugs in. Every member may be left empty.
struct Hooks {
    // The digital voice played these bytes up to virtual time t_us (the
    // time right after the last of them), in the
    // record's format (rate in Hz, 8 or 16 bits, 1 or 2 channels), at the
    // voice's volume (0..4095) and pan (0..15) at that moment.
    std::function<void(uint64_t t_us, const uint8_t* data, size_t n, unsigned rate, unsigned bits, unsigned channels,
                       unsigned volume, unsigned pan)>
        pcm;
    // One byte reached the MIDI input at virtual time t_us.
    std::function<void(uint64_t t_us, uint8_t byte)> midi;
    // Any driver call (after it was serviced), with the registers it was
    // made with, for logging, patch loading or the player's settings.
    std::function<void(const DriverCall& call)> driver_call;
    // Driver function 10: the track bytes it was given (BX:DX bytes at ES:DI).
    std::function<void(uint64_t t_us, const std::vector<uint8_t>& track)> track_scan;
    // Called now and then with the virtual time; may sleep to pace the run
    // to the wall clock, and may return key presses to deliver now.
    std::function<std::vector<int>(uint64_t t_us)> tick;
    uint64_t tick_every_us = 5000;
    // Text the program wrote: to the screen (BIOS teletype), to standard
    // output or standard error (stream 0, 1, 2), as it writes it.
    std::function<void(int stream, const std::string& text)> output;
};

// What a run keeps of each list and text in its Result (and trace): the
// first entries or bytes, with a count of them all beside; enough for any
// program that behaves, small enough that a hostile one cannot fill memory.
constexpr size_t kKeptEntries = 100000;  // driver calls, callbacks, buffers, MIDI bytes, PIT writes, vector sets
constexpr size_t kKeptText = 65536;      // bytes of the screen, of standard output and of standard error

struct Config {
    std::string program;                    // host path of the .COM file
    std::optional<std::string> tail;        // the command tail exactly
    std::vector<std::string> args;          // used when tail is not given
    std::optional<uint8_t> tail_count;      // the count byte at 80h, as another program's EXEC may leave
                                            // it (default: the tail's length)
    std::string drive = ".";                // host folder that is the DOS current directory
    int driver_vector = 0x7B;               // 0x78..0x7F, or 0 for none
    std::vector<int> extra_signed_vectors;  // further vectors whose segment carries the signature
    std::vector<int> near_miss_vectors;     // vectors whose segment carries "PALVOREX", all of the
                                            // signature but its last byte, and a gate
    std::vector<KeyPress> keys;
    double mips = 20;
    double disk_kbs = 2000;
    uint32_t card_kb = 1024;
    Faults faults;
    uint64_t limit_ms = 600000;
    double limit_wall_s = 0;         // host seconds after which the run ends (end "wall"); 0: none
    bool follow_root_links = false;  // a symbolic link right in the drive folder may lead to a regular
                                     // file anywhere (a front end's view of one host file); otherwise
                                     // no link is followed and nothing outside the folder opens
    bool fast_forward = true;        // idle fast-forward (tests compare with it off)
    bool exact_interrupts = false;   // interrupts and callbacks come at the very instruction they fall
                                     // due, as on a PC, not at the next block of translated code
                                     // (slower: a hook on every instruction)
    bool break_on = false;           // the system's BREAK ON: Ctrl-Break checked in every DOS call from the start
    DriverStyle driver_style;
    bool keep_pcm = true;   // keep the played bytes in Result::pcm (always with pcm_path);
                            // their count and hash are kept either way
    bool log_voice = true;  // one entry per callback and per buffer in Result::callbacks and
                            // ::buffers (a long WAV file has hundreds of thousands of them)
    bool log_midi = true;   // each MIDI byte in Result::midi, and its call (function 16) in
                            // ::driver_calls (always with midi_path); Hooks::midi and
                            // ::driver_call hear of them either way
    bool log_dos = true;    // each DOS call in Result::dos_calls (counted either way)
    std::string pcm_path;   // write the played bytes as a WAV
    std::string midi_path;  // write the MIDI bytes as a format-0 MIDI file
    Hooks hooks;
};

struct DriverCall {
    uint64_t t_us;
    int fn;
    uint16_t ax, bx, cx, dx, di, es;
    std::optional<uint16_t> out_ax, out_dx;
    std::string record;        // function 0: the 28 bytes at ES:DI in hex
    std::string bytes_sha256;  // function 10: sha256 of the BX:DX bytes at ES:DI
    int vector = 0;            // the signed vector whose entry was called
    uint64_t return_us = 0;    // when it returned, for a call that keeps the program waiting
                               // (function 14, function 0 in the slow-start style); else 0
};
struct Callback {
    uint64_t t_us;
    int reason, voice, result;
    uint64_t instructions;
    // What the callback changed that the driver does not put back, so that
    // the interrupted code finds it changed: "FS", "GS" and the upper
    // halves "EAX" to "EBP", blank-separated; empty when nothing.
    std::string leaked;
};
// A buffer the digital voice took: the one named in function 0's record, or
// one handed over by a reason-1 callback answered 1, with the rate it
// plays at (for reason 1, the *rate the callback returned).
struct VoiceBuffer {
    uint64_t t_us;
    int voice;
    uint16_t seg, off;
    uint32_t len;
    uint16_t rate;
};
struct MidiByte {
    uint64_t t_us;
    uint8_t byte;
};
struct PitWrite {
    uint64_t t_us;
    int port;
    int value;
};
struct Violation {
    uint64_t t_us;
    uint16_t cs, ip;
    uint32_t addr;
    uint32_t size;
};
// DOS 25h: vector n set to seg:off, after pit_writes entries of Result::pit.
struct VectorSet {
    uint64_t t_us;
    int vector;
    uint16_t seg, off;
    size_t pit_writes;
};
// A DOS or BIOS service asked for where a PC's, not being reentrant, do not
// allow it: inside is "callback" (the driver's callback: DOS and BIOS),
// "timer" (the program's own INT 8 handler: DOS) or "critical" (its INT 24h
// handler: DOS but 01h-0Ch, 30h, 59h). cs:ip is the asking `int`, or for a
// far call into the vector's BIOS entry, its return address.
struct UnsafeCall {
    uint64_t t_us;
    std::string inside;
    int vector;
    uint16_t ax, cs, ip;
};

// A DOS service (INT 21h) the program asked for, in the order asked: the
// registers it was asked with, those it came back with, and its time.
// Calls in a row alike in all of that (a key test polled again and again)
// are one entry, with their count and the time of the last. cs:ip is the
// asking `int`, or for a far call into the vector's BIOS entry, its return
// address. note: "" for a call served; "waits for a key" (07h with none:
// the call is made again when one comes, a second entry), "Ctrl-Break"
// (INT 23h issued instead), "disk error" (INT 24h issued; the registers
// out are those before it), "ends the program" (4Ch, 31h).
struct DosCall {
    uint64_t t_us = 0, last_us = 0;
    uint64_t count = 1;
    uint16_t cs = 0, ip = 0;
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    uint16_t out_ax = 0, out_bx = 0, out_cx = 0, out_dx = 0;
    bool carry = false;  // out: set, the call failed (AX the error code)
    std::string note;
};
// Text as the program wrote it: stream 0 the screen (one BIOS teletype
// call, page 0), 1 standard output, 2 standard error (one DOS write each).
struct TextWrite {
    uint64_t t_us;
    int stream;
    std::string text;
};

// The CPU's registers, as a fault found them.
struct Registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, sp = 0;
    uint16_t cs = 0, ip = 0, ds = 0, es = 0, ss = 0;
    uint32_t flags = 0;
};

struct Result {
    std::optional<int> exit_code;
    std::string end;                     // "exit", "limit", "wall", "fault", "blocked"; "stopped" by Hooks::tick
    std::string fault;                   // what happened, "at CS:IP" of the instruction or call
    std::optional<Registers> registers;  // at the fault
    std::string output_error;            // a --pcm or --midi file that could not be written, however the run ended
    uint64_t virtual_us = 0;
    uint64_t instructions = 0;
    // The first kKeptText bytes of each; the counts are of all of them.
    std::string screen, stdout_text, stderr_text;
    uint64_t screen_bytes = 0, stdout_bytes = 0, stderr_bytes = 0;
    // The text screen at B800h as the run ended (the teletype writes there
    // too): page 0's rows, trailing blanks and blank rows at the bottom left out.
    std::vector<std::string> text_screen;
    // Lists: the first kKeptEntries, and how many there were.
    std::vector<DriverCall> driver_calls;
    uint64_t driver_call_count = 0;
    std::vector<Callback> callbacks;  // (with Config::log_voice; counted without)
    uint64_t callback_count = 0;
    std::vector<uint8_t> pcm;  // every byte the digital voice played, in order (with Config::keep_pcm)
    uint64_t pcm_bytes = 0;
    std::string pcm_sha256;
    unsigned pcm_rate = 0, pcm_bits = 16, pcm_channels = 1;  // the format of the first voice
    int underruns = 0;                 // voices that ended for want of a buffer and were followed by another start
    std::vector<VoiceBuffer> buffers;  // (with Config::log_voice; counted without)
    uint64_t buffer_count = 0;
    std::vector<MidiByte> midi;
    uint64_t midi_count = 0;
    std::vector<PitWrite> pit;
    uint64_t pit_count = 0;
    std::vector<VectorSet> vector_sets;
    uint64_t vector_set_count = 0;
    struct {
        uint64_t int8 = 0, handler_instructions = 0, chained = 0;
    } interrupts;
    uint64_t key_tests = 0;                // DOS 0Bh calls: how often the program looked for a key
    std::vector<Violation> violations;     // the first 1000
    uint64_t violation_count = 0;          // all of them
    std::vector<UnsafeCall> unsafe_calls;  // the first 1000
    uint64_t unsafe_call_count = 0;        // all of them
    std::vector<DosCall> dos_calls;        // the first 100000 entries
    uint64_t dos_call_count = 0;           // all the calls, those folded into an entry counted each
    std::vector<TextWrite> texts;          // the first 100000
    bool break_exit = false;               // ended by Ctrl-Break (INT 23h asked DOS to terminate)
    bool critical_exit = false;            // ended by an abort answer to INT 24h
    struct {
        std::vector<int> vectors_changed;
        uint32_t pit_divisor = 65536;
        int open_files = 0;
        int dos_blocks = 0;
        // The DOS blocks the program held as it ended, besides its own and
        // its environment, counted before DOS frees them, and their size;
        // when the run ended otherwise, those it held then.
        int held_blocks = 0;
        uint32_t held_paras = 0;
        int keys_left = 0;
        uint32_t bios_ticks = 0;
        bool break_on = false;  // extended Ctrl-Break checking (BREAK ON)
    } at_exit;
    // The program's 64 KB segment (from its PSP) as it was at the end.
    std::vector<uint8_t> segment;

    std::string to_json() const;
};

Result run(const Config& cfg);

// The largest .COM image: a 64 KB segment less the 256-byte PSP.
constexpr size_t kMaxComBytes = 0xFF00;
// Why these bytes cannot be run as a .COM program, or "" when they can:
// empty, larger than kMaxComBytes, or an EXE (it starts with "MZ").
std::string com_image_problem(const std::vector<uint8_t>& image);

// The command line of the pcsim command: parse into a Config (error text on
// failure), and the usage text.
bool parse_args(int argc, char** argv, Config& cfg, std::string& trace_path, std::string& error);
// A --driver-style list ("ahead:2,late"); false with the item it did not know.
bool parse_driver_style(const std::string& list, DriverStyle& style, std::string& bad);
std::string usage();
// What Result::to_json writes, field by field (pcsim --help-trace).
std::string trace_help();

}  // namespace pcsim
