// The trace: a Result as JSON, its members always in the same order.
#include <cstdio>

#include "sim/pcsim.h"
#include "sim/trace/json_writer.h"

namespace pcsim {

namespace {
// Registers, addresses and vectors as the command line writes them: 0x7B.
std::string hex(unsigned v, int digits) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%0*X", digits, v);
    return t;
}
}  // namespace

std::string Result::to_json() const {
    JsonWriter j;
    j.begin_object();
    j.key("exit_code");
    if (exit_code) j.value(*exit_code);
    else j.null();
    j.key("end").value(end);
    if (end == "fault") j.key("fault").value(fault);
    j.key("break_exit").value(break_exit);
    j.key("critical_exit").value(critical_exit);
    j.key("virtual_us").value(virtual_us);
    j.key("instructions").value(instructions);
    j.key("screen").value(screen);
    j.key("stdout").value(stdout_text);
    j.key("stderr").value(stderr_text);
    j.key("driver_calls").begin_array();
    for (auto& c : driver_calls) {
        j.begin_object();
        j.key("t_us").value(c.t_us).key("fn").value(c.fn).key("vector").value(hex(unsigned(c.vector), 2));
        j.key("ax").value(hex(c.ax, 4)).key("bx").value(hex(c.bx, 4)).key("cx").value(hex(c.cx, 4));
        j.key("dx").value(hex(c.dx, 4)).key("di").value(hex(c.di, 4)).key("es").value(hex(c.es, 4));
        if (c.out_ax) j.key("out_ax").value(hex(*c.out_ax, 4));
        if (c.out_dx) j.key("out_dx").value(hex(*c.out_dx, 4));
        if (c.fn == 0) j.key("record").value(c.record);
        if (c.fn == 10) j.key("bytes_sha256").value(c.bytes_sha256);
        j.end_object();
    }
    j.end_array();
    j.key("callbacks").begin_array();
    for (auto& c : callbacks) {
        j.begin_object();
        j.key("t_us").value(c.t_us).key("reason").value(c.reason).key("voice").value(c.voice);
        j.key("result").value(c.result).key("instructions").value(c.instructions);
        j.key("leaked").value(c.leaked);
        j.end_object();
    }
    j.end_array();
    j.key("buffers").begin_array();
    for (auto& b : buffers) {
        j.begin_object().key("t_us").value(b.t_us).key("voice").value(b.voice);
        j.key("seg").value(hex(b.seg, 4)).key("off").value(hex(b.off, 4));
        j.key("len").value(unsigned(b.len)).key("rate").value(unsigned(b.rate)).end_object();
    }
    j.end_array();
    j.key("pcm_bytes").value(pcm_bytes);
    j.key("pcm_sha256").value(pcm_sha256);
    j.key("pcm_format").begin_object();
    j.key("rate").value(pcm_rate).key("bits").value(pcm_bits).key("channels").value(pcm_channels);
    j.end_object();
    j.key("underruns").value(underruns);
    j.key("midi").begin_array();
    for (auto& b : midi) j.begin_object().key("t_us").value(b.t_us).key("byte").value(unsigned(b.byte)).end_object();
    j.end_array();
    j.key("pit").begin_array();
    for (auto& p : pit)
        j.begin_object().key("t_us").value(p.t_us).key("port").value(p.port).key("value").value(p.value).end_object();
    j.end_array();
    j.key("interrupts").begin_object();
    j.key("int8").value(interrupts.int8);
    j.key("handler_instructions").value(interrupts.handler_instructions);
    j.key("chained").value(interrupts.chained);
    j.end_object();
    j.key("violations").begin_array();
    for (auto& v : violations) {
        j.begin_object().key("t_us").value(v.t_us).key("cs").value(hex(v.cs, 4)).key("ip").value(hex(v.ip, 4));
        j.key("addr").value(hex(v.addr, 5)).key("size").value(unsigned(v.size)).end_object();
    }
    j.end_array();
    j.key("violation_count").value(violation_count);
    j.key("unsafe_calls").begin_array();
    for (auto& u : unsafe_calls) {
        j.begin_object().key("t_us").value(u.t_us).key("inside").value(u.inside);
        j.key("vector").value(hex(unsigned(u.vector), 2)).key("ax").value(hex(u.ax, 4));
        j.key("cs").value(hex(u.cs, 4)).key("ip").value(hex(u.ip, 4)).end_object();
    }
    j.end_array();
    j.key("unsafe_call_count").value(unsafe_call_count);
    j.key("at_exit").begin_object();
    j.key("vectors_changed").begin_array();
    for (int v : at_exit.vectors_changed) j.value(hex(unsigned(v), 2));
    j.end_array();
    j.key("pit_divisor").value(unsigned(at_exit.pit_divisor));
    j.key("open_files").value(at_exit.open_files);
    j.key("dos_blocks").value(at_exit.dos_blocks);
    j.key("held_blocks").value(at_exit.held_blocks);
    j.key("held_paras").value(unsigned(at_exit.held_paras));
    j.key("keys_left").value(at_exit.keys_left);
    j.key("bios_ticks").value(unsigned(at_exit.bios_ticks));
    j.end_object();
    j.end_object();
    return j.str() + "\n";
}

}  // namespace pcsim
