// The trace: a Result as JSON, its members always in the same order.
#include <cstdio>

#include "sim/pcsim.h"
#include "sim/trace/json_writer.h"

namespace pcsim {

namespace {
// Registers, addresses and vectors as the command line writes them: 0x7B.
std::string hex(unsigned v, int digits) {
    // Room for "0x", the eight digits of a 32-bit value and the final zero, 11 bytes in all. The
    // digits argument is a least width, not a limit: hex(0xFF, 4) gives "0x00FF", while
    // hex(0x12345, 4) keeps all its digits and gives "0x12345".
    char t[16];
    std::snprintf(t, sizeof t, "0x%0*X", digits, v);
    return t;
}
}  // namespace

namespace {

// Like the other writers here, it adds members to an object the caller has already opened and
// closes just what it opens itself.
void write_run(JsonWriter& j, const Result& r) {
    j.key("exit_code");
    // Asks whether there is a code, not whether it is zero: a program that exits with 0 gives 0,
    // one that never exited gives null. The key is there either way, unlike fault and registers,
    // which are left out when they do not apply.
    if (r.exit_code) j.value(*r.exit_code);
    else j.null();
    j.key("end").value(r.end);
    if (r.end == "fault") j.key("fault").value(r.fault);
    // Registers are optional even for a fault; without them the trace has the fault text alone.
    if (r.end == "fault" && r.registers) {
        const Registers& g = *r.registers;
        j.key("registers").begin_object();
        j.key("ax").value(hex(g.ax, 4)).key("bx").value(hex(g.bx, 4)).key("cx").value(hex(g.cx, 4));
        j.key("dx").value(hex(g.dx, 4)).key("si").value(hex(g.si, 4)).key("di").value(hex(g.di, 4));
        j.key("bp").value(hex(g.bp, 4)).key("sp").value(hex(g.sp, 4)).key("cs").value(hex(g.cs, 4));
        j.key("ip").value(hex(g.ip, 4)).key("ds").value(hex(g.ds, 4)).key("es").value(hex(g.es, 4));
        j.key("ss").value(hex(g.ss, 4)).key("flags").value(hex(g.flags, 4));
        j.end_object();
    }
    j.key("break_exit").value(r.break_exit);
    j.key("critical_exit").value(r.critical_exit);
    j.key("virtual_us").value(r.virtual_us);
    j.key("instructions").value(r.instructions);
    j.key("screen").value(r.screen);
    j.key("stdout").value(r.stdout_text);
    j.key("stderr").value(r.stderr_text);
    // These count what was written, not what was kept. With a limit of 65536 bytes, a program that
    // writes 70000 to standard output has 70000 here beside a 65536-byte text, which is how a
    // reader can tell that the text was cut.
    j.key("screen_bytes").value(r.screen_bytes);
    j.key("stdout_bytes").value(r.stdout_bytes);
    j.key("stderr_bytes").value(r.stderr_bytes);
    j.key("text_screen").begin_array();
    // The rows go out as they are held, so the array is as long as the list and an empty list
    // gives an empty array.
    for (auto& line : r.text_screen) j.value(line);
    j.end_array();
}

// What the program asked of DOS, and when its text went out.
void write_dos(JsonWriter& j, const Result& r) {
    j.key("texts").begin_array();
    for (auto& t : r.texts)
        j.begin_object().key("t_us").value(t.t_us).key("stream").value(t.stream).key("text").value(t.text).end_object();
    j.end_array();
    j.key("dos_calls").begin_array();
    for (auto& c : r.dos_calls) {
        j.begin_object().key("t_us").value(c.t_us);
        // A single call has neither member, so a reader takes a missing count as 1. A key test
        // polled 500 times with the same registers is one entry with count 500, t_us for the first
        // poll and last_us for the last.
        if (c.count > 1) j.key("count").value(c.count).key("last_us").value(c.last_us);
        j.key("cs").value(hex(c.cs, 4)).key("ip").value(hex(c.ip, 4));
        j.key("ax").value(hex(c.ax, 4)).key("bx").value(hex(c.bx, 4)).key("cx").value(hex(c.cx, 4));
        j.key("dx").value(hex(c.dx, 4)).key("si").value(hex(c.si, 4)).key("di").value(hex(c.di, 4));
        j.key("ds").value(hex(c.ds, 4)).key("es").value(hex(c.es, 4));
        j.key("out_ax").value(hex(c.out_ax, 4)).key("out_bx").value(hex(c.out_bx, 4));
        j.key("out_cx").value(hex(c.out_cx, 4)).key("out_dx").value(hex(c.out_dx, 4));
        j.key("carry").value(c.carry);
        if (!c.note.empty()) j.key("note").value(c.note);
        j.end_object();
    }
    j.end_array();
    // Can exceed the number of entries above for two reasons: folded calls are counted one by one,
    // and the list stops growing at its limit while the count goes on.
    j.key("dos_call_count").value(r.dos_call_count);
}

void write_driver_calls(JsonWriter& j, const std::vector<DriverCall>& calls, uint64_t count) {
    j.key("driver_calls").begin_array();
    for (auto& c : calls) {
        j.begin_object();
        // The function code goes out in decimal and AX in hex, so function 10 reads as fn 10
        // beside ax "0x000A".
        j.key("t_us").value(c.t_us).key("fn").value(c.fn).key("vector").value(hex(unsigned(c.vector), 2));
        j.key("ax").value(hex(c.ax, 4)).key("bx").value(hex(c.bx, 4)).key("cx").value(hex(c.cx, 4));
        j.key("dx").value(hex(c.dx, 4)).key("di").value(hex(c.di, 4)).key("es").value(hex(c.es, 4));
        // Tests whether the driver returned a value, not what it was: a returned 0 is written as
        // "0x0000", and a function that returns nothing has no out_ax at all.
        if (c.out_ax) j.key("out_ax").value(hex(*c.out_ax, 4));
        if (c.out_dx) j.key("out_dx").value(hex(*c.out_dx, 4));
        // Chosen by the function code and not by whether the string is filled, so these two keys
        // are present for their function even when the string is empty.
        if (c.fn == 0) j.key("record").value(c.record);
        if (c.fn == 10) j.key("bytes_sha256").value(c.bytes_sha256);
        // Here zero itself means that the call did not keep the program waiting, so the test is on
        // the number.
        if (c.return_us) j.key("return_us").value(c.return_us);
        j.end_object();
    }
    j.end_array();
    j.key("driver_call_count").value(count);
}

void write_callbacks(JsonWriter& j, const std::vector<Callback>& calls, uint64_t count) {
    j.key("callbacks").begin_array();
    for (auto& c : calls) {
        j.begin_object();
        // Reason and result are plain decimal numbers, unlike the registers of a driver call,
        // which are hex strings.
        j.key("t_us").value(c.t_us).key("reason").value(c.reason).key("voice").value(c.voice);
        j.key("result").value(c.result).key("instructions").value(c.instructions);
        j.key("leaked").value(c.leaked);
        j.end_object();
    }
    j.end_array();
    j.key("callback_count").value(count);
}

void write_voice(JsonWriter& j, const Result& r) {
    j.key("buffers").begin_array();
    for (auto& b : r.buffers) {
        j.begin_object().key("t_us").value(b.t_us).key("voice").value(b.voice);
        j.key("seg").value(hex(b.seg, 4)).key("off").value(hex(b.off, 4));
        j.key("len").value(unsigned(b.len)).key("rate").value(unsigned(b.rate)).end_object();
    }
    j.end_array();
    j.key("buffer_count").value(r.buffer_count);
    // The samples themselves stay out of the trace; their length and hash are enough to compare
    // two runs.
    j.key("pcm_bytes").value(r.pcm_bytes);
    j.key("pcm_sha256").value(r.pcm_sha256);
    j.key("pcm_format").begin_object();
    // Written as held, zeros included. write_wav puts 22050 Hz, 16 bits and one channel in place
    // of zeros, so for a run without a voice the WAV header and this object differ.
    j.key("rate").value(r.pcm_rate).key("bits").value(r.pcm_bits).key("channels").value(r.pcm_channels);
    j.end_object();
    j.key("underruns").value(r.underruns);
}

void write_midi_and_timer(JsonWriter& j, const Result& r) {
    j.key("midi").begin_array();
    // The cast makes the byte a plain number: a note-on status of 0x90 is written as 144.
    for (auto& b : r.midi) j.begin_object().key("t_us").value(b.t_us).key("byte").value(unsigned(b.byte)).end_object();
    j.end_array();
    j.key("midi_count").value(r.midi_count);
    j.key("pit").begin_array();
    for (auto& p : r.pit)
        j.begin_object().key("t_us").value(p.t_us).key("port").value(p.port).key("value").value(p.value).end_object();
    j.end_array();
    j.key("pit_count").value(r.pit_count);
    j.key("interrupts").begin_object();
    j.key("int8").value(r.interrupts.int8);
    j.key("handler_instructions").value(r.interrupts.handler_instructions);
    j.key("chained").value(r.interrupts.chained);
    j.end_object();
}

void write_checks(JsonWriter& j, const Result& r) {
    j.key("violations").begin_array();
    for (auto& v : r.violations) {
        j.begin_object().key("t_us").value(v.t_us).key("cs").value(hex(v.cs, 4)).key("ip").value(hex(v.ip, 4));
        // Five digits suit a real-mode linear address, as in "0xB8000" for B800:0000. An address
        // from 0x100000 up takes a sixth digit instead of being cut.
        j.key("addr").value(hex(v.addr, 5)).key("size").value(unsigned(v.size)).end_object();
    }
    j.end_array();
    j.key("violation_count").value(r.violation_count);
    j.key("unsafe_calls").begin_array();
    for (auto& u : r.unsafe_calls) {
        j.begin_object().key("t_us").value(u.t_us).key("inside").value(u.inside);
        j.key("vector").value(hex(unsigned(u.vector), 2)).key("ax").value(hex(u.ax, 4));
        j.key("cs").value(hex(u.cs, 4)).key("ip").value(hex(u.ip, 4)).end_object();
    }
    j.end_array();
    // Grows past the length of the list once that is full, as violation_count does for its own.
    j.key("unsafe_call_count").value(r.unsafe_call_count);
}

void write_at_exit(JsonWriter& j, const Result& r) {
    j.key("at_exit").begin_object();
    j.key("vectors_changed").begin_array();
    // Array elements have no key, so each vector is a bare string: vector 8 becomes "0x08".
    for (int v : r.at_exit.vectors_changed) j.value(hex(unsigned(v), 2));
    j.end_array();
    j.key("pit_divisor").value(unsigned(r.at_exit.pit_divisor));
    j.key("open_files").value(r.at_exit.open_files);
    j.key("dos_blocks").value(r.at_exit.dos_blocks);
    j.key("held_blocks").value(r.at_exit.held_blocks);
    j.key("held_paras").value(unsigned(r.at_exit.held_paras));
    j.key("keys_left").value(r.at_exit.keys_left);
    j.key("bios_ticks").value(unsigned(r.at_exit.bios_ticks));
    j.key("break_on").value(r.at_exit.break_on);
    j.end_object();
}

}  // namespace

// Opens the one outer object, lets each writer add its members in turn and closes it. The order of
// these calls is the order of the members in the trace, so swapping two of them changes the bytes
// of the output for the same run, and trace_help describes the members in this order too. The
// Result is only read, so it can be written more than once with the same outcome.
std::string Result::to_json() const {
    JsonWriter j;
    j.begin_object();
    write_run(j, *this);
    write_dos(j, *this);
    // This writer and the next take a list and its count instead of the whole Result; the two must
    // belong together, since the count tells how many entries the list left out.
    write_driver_calls(j, driver_calls, driver_call_count);
    write_callbacks(j, callbacks, callback_count);
    write_voice(j, *this);
    write_midi_and_timer(j, *this);
    write_checks(j, *this);
    write_at_exit(j, *this);
    j.end_object();
    // The newline makes the trace a complete line of text; it stands outside the JSON object.
    return j.str() + "\n";
}

}  // namespace pcsim
