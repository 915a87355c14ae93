// What the trace holds, field by field (pcsim --help-trace), a section
// for each part of Result::to_json in the same order.
#include <string>

#include "sim/pcsim.h"

namespace pcsim {

namespace {

// How to read it: the order of members, times, hex strings.
const char* const kIntro = R"(The trace (pcsim --trace FILE): one JSON object, its members always in
this order, so that the same run gives the same bytes.

Times are virtual, in microseconds since the program started. Registers,
segments, offsets, linear addresses and interrupt vectors are strings in
hex with 0x, as on the command line ("vector": "0x7B" for --driver 0x7B,
"ax": "0x00FF"); every other number is a decimal JSON number.

)";

// How the run ended and what the program wrote.
const char* const kRun = R"(exit_code      number or null   the program's exit code; null unless end is "exit"
end            string           how the run ended:
                 "exit"     the program ended through DOS (or by Ctrl-Break or
                            a critical error, see below)
                 "fault"    pcsim stopped a program that did what a PC would
                            not allow or what pcsim does not offer: see fault
                 "blocked"  the program waits for a key that never comes
                 "limit"    virtual time reached --limit-ms (the block of
                            instructions under way ends first: at most 512
                            instructions later; a service under way is cut
                            short at the limit)
                 "wall"     host time reached --limit-wall
                 "stopped"  a front end built on pcsim (pvplay) ended the run;
                            the pcsim command never gives it
fault          string           only when end is "fault": what happened, with CS:IP
                                in hex, e.g. "invalid instruction at 0400:0100"; for a
                                service, the `int` that asked for it ("unsupported DOS
                                call INT 21h AH=62h at 0400:0105"), for a driver call
                                its return address
registers      object           only when end is "fault": the registers then, each a
                                hex string:
  ax bx cx dx si di bp sp cs ip ds es ss flags  hex strings
break_exit     boolean          the program ended by Ctrl-Break (INT 23h had DOS end it)
critical_exit  boolean          the program ended by an Abort answer to INT 24h
virtual_us     number, us       virtual time at the end
instructions   number           instructions executed
screen         string           text written through the BIOS teletype (INT 10h AH=0Eh)
stdout         string           text written to standard output (DOS handle 1)
stderr         string           text written to standard error (DOS handle 2)
                                (each text the first 65536 bytes of it)
screen_bytes stdout_bytes stderr_bytes  numbers  all the bytes of each text
text_screen    array of strings the 80x25 text screen at B800h as the run ended (what
                                the program wrote there, and the teletype's text at its
                                cursor): the rows, each without trailing blanks,
                                without the blank rows at the bottom
)";

// What the program asked of DOS and when it wrote its text: for a DOS
// developer too.
const char* const kDos = R"(texts          array            the text as it was written, in order, each:
  t_us         number, us       when
  stream       number           0 the screen (one BIOS teletype call, page 0),
                                1 standard output, 2 standard error (one DOS write)
  text         string           what was written (the first 100000 writes)
dos_calls      array            every INT 21h the program asked for, in order (the
                                first 100000 entries), each:
  t_us         number, us       when it was asked
  count        number           present when more than 1: calls in a row alike in
                                every register in and out (a key test polled in a
                                loop), folded into this entry
  last_us      number, us       with count: when the last of them was asked
  cs ip        hex strings      the asking `int`; for a far call into the BIOS
                                entry a vector holds, its return address
  ax bx cx dx si di ds es  hex strings  the registers it was asked with
  out_ax out_bx out_cx out_dx  hex strings  the registers it came back with
  carry        boolean          the carry flag it came back with: set, the call
                                failed and out_ax is DOS's error code
  note         string           present when the call was not simply served:
                                "waits for a key" (07h with none waiting: it is
                                made again once one comes), "Ctrl-Break" (INT 23h
                                was issued instead), "disk error" (INT 24h was
                                issued; the registers out are those before it),
                                "ends the program" (4Ch)
dos_call_count number           every call, each folded one counted
)";

// The driver calls.
const char* const kDriverCalls =
    R"(driver_calls   array            the first 100000 calls of the driver double, in order
                                (callbacks, buffers, midi and pit too keep their
                                first 100000), each:
  t_us         number, us       when it was made
  fn           number           the function code (AX)
  vector       hex string       the interrupt vector whose entry was called
  ax bx cx dx di es  hex strings  the registers at the call
  out_ax out_dx  hex strings    what the driver returned, for the functions that
                                return something (absent otherwise)
  record       string           function 0 only: the 28 bytes of the sound record at
                                ES:DI, in hex
  bytes_sha256 string           function 10 only: SHA-256 of the BX:DX bytes at ES:DI
  return_us    number, us       only for a call that kept the program waiting: when it
                                returned (function 14 loads the patches for 200 ms;
                                function 0 in the slow-start style)
driver_call_count  number       all the calls (as callback_count, buffer_count,
                                midi_count and pit_count count theirs)
)";

// The driver's calls of the program's callback.
const char* const kCallbacks =
    R"(callbacks      array            the calls of the program's callback by the driver, each:
  t_us         number, us       when it was made
  reason       number           0 voice ended, 1 next buffer wanted, 2 buffer played
                                (also 3 and 65535 with --driver-style odd-reasons)
  voice        number           the voice it is about
  result       number           what the callback returned in AX, signed
  instructions number           instructions it ran, from entry to return
  leaked       string           what it changed that the driver does not put back
                                ("FS", "GS", "EAX" ... "ESP", blank-separated); "" if nothing
callback_count number
)";

// The digital voice: its buffers and the bytes it played.
const char* const kVoice = R"(buffers        array            the buffers the digital voice took, in order, each:
  t_us         number, us       when it took it
  voice        number
  seg off      hex strings      the buffer's far address
  len          number, bytes
  rate         number, Hz       the rate it plays at
buffer_count   number
pcm_bytes      number, bytes    bytes the digital voice played (--pcm FILE has them)
pcm_sha256     string           SHA-256 of those bytes, in hex
pcm_format     object           the format of the first voice:
  rate         number, Hz       0 when no voice ever started
  bits         number           8 or 16
  channels     number           1 or 2
underruns      number           voices that ended for want of a buffer and were
                                followed by another start
)";

// The MIDI bytes, the timer writes, the interrupts.
const char* const kMidiAndTimer = R"(midi           array            the bytes sent to the MIDI input, each:
  t_us         number, us
  byte         number           the byte, 0 to 255
midi_count     number
pit            array            the writes to the interval timer, each:
  t_us         number, us
  port         number           64 (40h, channel 0) or 67 (43h, control)
  value        number           the byte written
pit_count      number
interrupts     object
  int8         number           timer interrupts (INT 8) delivered
  handler_instructions  number  instructions the program's own INT 8 handler ran
                                (without the BIOS handler it chains to)
  chained      number           timer interrupts that reached the BIOS's INT 8 handler
)";

// What the program did that a PC's memory or DOS would not allow.
const char* const kChecks = R"(violations     array            the first 1000 writes outside the memory the program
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
)";

// The machine as the run ended.
const char* const kAtExit = R"(at_exit        object           the machine when the run ended:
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
  break_on     boolean          DOS's extended Ctrl-Break checking (BREAK ON), as the
                                program left it (--break-on starts with it on)
)";

}  // namespace

// The sections stand in the order in which Result::to_json calls its writers: after the intro,
// kRun describes what write_run puts out, kDos goes with write_dos, and so on down to kAtExit with
// write_at_exit. Nothing in the code ties the words to the members, so a key added, renamed or
// moved in a writer needs the same edit in its section. Members written under a condition (fault,
// registers, count, last_us, note, out_ax, out_dx, record, bytes_sha256, return_us) have that
// condition spelled out in the text, which has to follow the writer's if.
std::string trace_help() {
    // Built afresh at each call from constant text, so the result depends on no run and no option.
    // The figures in the text are typed in by hand: 65536 bytes for a text or 100000 entries for a
    // list do not come from kKeptText or kKeptEntries, so changing those limits means changing the
    // words too.
    std::string help;
    // A new section is printed once it is named in this list, at the place its writer has in
    // to_json. The parts are joined with nothing between them: each one starts right after its
    // opening parenthesis and ends with a newline, so the next begins on a line of its own, and
    // the blank line after the intro is part of kIntro. The parts are raw strings, where quotes
    // need no escape but a closing parenthesis directly followed by a double quote would end the
    // text early. They are appended as C strings, so a zero byte would cut a section short.
    for (const char* part : {kIntro, kRun, kDos, kDriverCalls, kCallbacks, kVoice, kMidiAndTimer, kChecks, kAtExit})
        help += part;
    // The last section brings its own newline, so the help already ends with a complete line.
    return help;
}

}  // namespace pcsim
