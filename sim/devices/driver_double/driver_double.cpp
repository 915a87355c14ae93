#include "sim/devices/driver_double/driver_double.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/bus/bios_segment.h"
#include "sim/devices/memory/memory.h"
#include "sim/trace/kept.h"
#include "sim/trace/sha256.h"

namespace pcsim {

namespace {
// What a call costs in the program's time, as a driver's own code would
// spend it: the call itself, each byte of a track scanned (function 10),
// each 16 bytes of the buffer function 0 starts on (copied, where a buffer
// handed over later waits for its turn to play), each block of card memory
// looked at (function 19).
constexpr uint64_t kCallCost = 50;
constexpr uint64_t kTrackByteCost = 4;
constexpr uint64_t kBufferBytesPerInstruction = 16;
constexpr uint64_t kCardBlockCost = 10;
// The card's table of allocated blocks: when it is full, function 19 returns 0.
constexpr size_t kCardBlocks = 65536;

bool in_memory(uint32_t at, uint64_t len) { return at <= kMemSize && len <= kMemSize - at; }
}  // namespace

// A fault for bytes the program named that run past the end of memory,
// or for a buffer the card plays, past the first megabyte.
bool DriverDouble::past_memory(const std::string& who, const char* what, uint16_t seg, uint16_t off, uint64_t len,
                               bool played) {
    if (played ? lin(seg, off) + len <= kMemBytes : in_memory(lin(seg, off), len)) return false;
    char t[160];
    std::snprintf(t, sizeof t, ": %s at %04X:%04X (%llu bytes) runs past %s", what, seg, off, (unsigned long long)len,
                  played ? "the first megabyte" : "the end of memory");
    m_.end_fault(who + t);
    return true;
}

// The driver call under way, as a fault names it.
std::string DriverDouble::caller_name() const {
    // The gate's `int` runs with the far call's return address on top of the stack.
    uint32_t sp = lin(m_.reg(UC_X86_REG_SS), m_.reg(UC_X86_REG_SP));
    char t[96];
    std::snprintf(t, sizeof t, "driver function %d (return address %04X:%04X)", call_fn_, bus_.mem().rd16(sp + 2),
                  bus_.mem().rd16(sp));
    return t;
}

DriverDouble::DriverDouble(Bus& bus)
    : bus_(bus),
      m_(bus.cpu()),
      voice_ev_(bus.events().add([this](uint64_t) {
          bus_.events().clear(voice_ev_);
          on_voice_event();
      })),
      pcm_ev_(bus.events().add([this](uint64_t) {
          bus_.events().clear(pcm_ev_);
          on_pcm_event();
      })) {
    bus.mem().hook_only(lin(kDrvDataSeg, 0));
    install();
    bus.gate(0xFE, [this](uint16_t cs, uint16_t ip) { return gate(cs, ip); });
    bus.trap(0xFC, kCallbackTrap, [this] { callback_trap(); });
    bus.set_caller(*this);
    bus.attach(*this);
}

void DriverDouble::at_exit(Result& r) {
    r.pcm_bytes = pcm_count_;
    r.pcm_sha256 = pcm_hash_.hex_digest();
    r.pcm_rate = fmt_rate_;
    r.pcm_bits = fmt_bits_;
    r.pcm_channels = fmt_channels_;
}

void DriverDouble::pcm_played(const uint8_t* bytes, size_t n) {
    pcm_count_ += n;
    pcm_hash_.update(bytes, n);
    if (bus_.cfg().keep_pcm || !bus_.cfg().pcm_path.empty())
        bus_.result().pcm.insert(bus_.result().pcm.end(), bytes, bytes + n);
}

// A far call to the gate: the function the caller asked for.
bool DriverDouble::gate(uint16_t cs, uint16_t ip) {
    int v = gate_vector(cs, ip);
    if (!v) return false;
    m_.activity();
    call(v);
    // Callbacks the call makes itself come before it returns.
    if (sync_callback()) m_.stop_now();
    return true;
}

void DriverDouble::install() {
    const Config& cfg = bus_.cfg();
    if (cfg.driver_vector) vectors_.push_back(cfg.driver_vector);
    for (int v : cfg.extra_signed_vectors)
        if (std::find(vectors_.begin(), vectors_.end(), v) == vectors_.end()) vectors_.push_back(v);
    size_t signed_count = vectors_.size();
    for (int v : cfg.near_miss_vectors)
        if (std::find(vectors_.begin(), vectors_.end(), v) == vectors_.end()) vectors_.push_back(v);
    for (size_t k = 0; k < vectors_.size() && k < 8; ++k) {
        uint16_t seg = uint16_t(kDrvCodeSeg + kDrvSegStep * k);
        // A near miss carries all but the signature's last byte.
        bus_.mem().write(lin(seg, 0x103), k < signed_count ? "PALVOREN" : "PALVOREX", 8);
        const uint8_t gate[] = {0xCD, 0xFE, 0xCB};
        bus_.mem().write(lin(seg, kDrvEntry), gate, sizeof gate);
        bus_.mem().wr16(uint32_t(vectors_[k]) * 4, kDrvEntry);
        bus_.mem().wr16(uint32_t(vectors_[k]) * 4 + 2, seg);
    }
}

int DriverDouble::gate_vector(uint16_t cs, uint16_t ip) const {
    if (ip != kDrvEntry || cs < kDrvCodeSeg) return 0;
    size_t k = (cs - kDrvCodeSeg) / kDrvSegStep;
    if ((cs - kDrvCodeSeg) % kDrvSegStep || k >= vectors_.size()) return 0;
    return vectors_[k];
}

namespace {
bool known_function(int fn) {
    switch (fn) {
    case 0:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 10:
    case 14:
    case 16:
    case 18:
    case 19:
    case 20:
    case 26:
    case 27: return true;
    default: return false;
    }
}
}  // namespace

void DriverDouble::call(int vector) {
    DriverCall c = call_made(vector);
    call_fn_ = c.fn;
    m_.spend(kCallCost);
    int fn = c.fn;
    bool known = known_function(fn);
    if (known) {  // an unknown one faults with the registers it was called with
        serve(c);
        answer(c);
    }
    if (bus_.cfg().hooks.driver_call) bus_.cfg().hooks.driver_call(c);
    Result& r = bus_.result();
    if (fn != 16 || keeps_midi()) keep(r.driver_calls, r.driver_call_count, std::move(c));
    else ++r.driver_call_count;
    if (!known) m_.end_fault("unknown " + caller_name());
    m_.reschedule();
}

// The call as the program made it: its registers and time.
DriverCall DriverDouble::call_made(int vector) const {
    DriverCall c{};
    c.t_us = m_.now_us();
    c.ax = m_.reg(UC_X86_REG_AX);
    c.bx = m_.reg(UC_X86_REG_BX);
    c.cx = m_.reg(UC_X86_REG_CX);
    c.dx = m_.reg(UC_X86_REG_DX);
    c.di = m_.reg(UC_X86_REG_DI);
    c.es = m_.reg(UC_X86_REG_ES);
    c.fn = c.ax;
    c.vector = vector;
    return c;
}

void DriverDouble::serve(DriverCall& c) {
    uint32_t esdi = lin(c.es, c.di);
    uint32_t bxdx = uint32_t(c.bx) << 16 | c.dx;
    bool ours = c.cx == voice_;  // the voice the call names is the one started last
    switch (c.fn) {
    case 0: start_voice(c, esdi); break;
    case 2:
        if (!ours) break;
        played_so_far();
        pan_ = c.bx;
        break;
    case 3:
        if (!ours) break;
        played_so_far();
        volume_ = c.bx;
        break;
    case 5:
        if (ours) pause();
        break;
    case 6:
        if (ours) resume();
        break;
    case 7:
        if (ours) stop();
        break;
    case 16: midi_byte(c); break;
    case 10: scan_track(c, esdi, bxdx); break;
    case 19: {
        uint32_t a = card_alloc(bxdx);
        c.out_ax = uint16_t(a);
        c.out_dx = uint16_t(a >> 16);
        break;
    }
    case 20: card_free(bxdx); break;
    case 14:
        // Loading the patches takes a card a noticeable time (read from its
        // disk files); interrupts stay on meanwhile.
        m_.busy(kPatchLoadNs);
        c.return_us = c.t_us + kPatchLoadNs / 1000;
        break;
    default: break;  // 18, 26, 27 do nothing here
    }
}

// Only the results named come back: the registers the caller may not
// rely on get values of their own, the same on every run.
void DriverDouble::answer(const DriverCall& c) {
    m_.set_reg(UC_X86_REG_AX, c.out_ax ? *c.out_ax : 0xA5A5);
    m_.set_reg(UC_X86_REG_DX, c.out_dx ? *c.out_dx : 0xD5D5);
    m_.set_reg(UC_X86_REG_BX, 0xB5B5);
    m_.set_reg(UC_X86_REG_CX, 0xC5C5);
    m_.set_reg(UC_X86_REG_ES, 0xE5E5);
}

void DriverDouble::start_voice(DriverCall& c, uint32_t rec) {
    if (past_memory(caller_name(), "its record", c.es, c.di, 28)) return;
    auto bytes = bus_.mem().bytes(rec, 28);
    c.record = hex(bytes.data(), bytes.size());
    // No voice for a second one, an injected fault, or a record the
    // card cannot play (a sample rate of 0).
    if (bus_.cfg().faults.voice || active_ || bus_.mem().rd16(rec + 19) == 0) {
        c.out_ax = 0xFFFF;
        return;
    }
    voice_ = voice_ % 99 + 1;  // each voice its own number, so a stale one shows
    in_start_ = true;
    start(rec);
    in_start_ = false;
    c.out_ax = uint16_t(voice_);
    // A slow card: function 0 returns only after the first buffer
    // has played, with interrupts on and the callbacks made meanwhile.
    if (bus_.cfg().driver_style.slow_start && active_ && !held_.empty()) {
        c.return_us = (front_end_ns() + kSlowStartNs) / 1000;
        m_.busy(front_end_ns() - m_.now_ns() + kSlowStartNs);
    }
}

// What played so far goes out at the old setting.
void DriverDouble::played_so_far() {
    if (active_ && !ending_) advance_pcm(m_.now_ns());
}

void DriverDouble::midi_byte(const DriverCall& c) {
    uint8_t b = uint8_t(c.cx);
    if (keeps_midi()) keep(bus_.result().midi, bus_.result().midi_count, MidiByte{c.t_us, b});
    else ++bus_.result().midi_count;
    if (bus_.cfg().hooks.midi) bus_.cfg().hooks.midi(c.t_us, b);
}

void DriverDouble::scan_track(DriverCall& c, uint32_t at, uint32_t len) {
    if (past_memory(caller_name(), "its track", c.es, c.di, len)) return;
    m_.spend(uint64_t(len) * kTrackByteCost);
    auto track = bus_.mem().bytes(at, len);
    c.bytes_sha256 = sha256_hex(track.data(), track.size());
    if (bus_.cfg().hooks.track_scan) bus_.cfg().hooks.track_scan(c.t_us, track);
}

// The voice's format, volume, pan and callback from its record; the first
// voice's format is the one the trace reports.
void DriverDouble::read_voice(uint32_t rec) {
    Memory& mem = bus_.mem();
    volume_ = mem.rd16(rec + 17);
    pan_ = mem.rd8(rec + 16);
    rate_ = mem.rd16(rec + 19);
    uint8_t type = mem.rd8(rec + 23);
    callback_ = mem.rd32(rec + 24);
    bits_ = (type & 5) ? 8 : 16;
    channels_ = (type & 8) ? 2 : 1;
    frame_ = bits_ / 8 * channels_;
    if (!fmt_set_) {
        fmt_rate_ = rate_;
        fmt_bits_ = bits_;
        fmt_channels_ = channels_;
        fmt_set_ = true;
    }
}

// The record's work area, which the card writes: memory the program does
// not own is left alone and counted as a bad write.
void DriverDouble::place_work(uint32_t rec) {
    Memory& mem = bus_.mem();
    uint32_t work = mem.rd32(rec + 4);
    work_ = lin(uint16_t(work >> 16), uint16_t(work));
    if (!mem.writable(work_, kWorkBytes)) {
        m_.record_violation(work_, kWorkBytes);
        work_ = 0;
    } else {
        mem.guard(work_, kWorkBytes, true);
        write_work();
    }
}

void DriverDouble::start(uint32_t rec) {
    Memory& mem = bus_.mem();
    read_voice(rec);
    if (callback_ == 0) {
        m_.end_fault(caller_name() + " with a null callback");
        return;
    }
    if (starved_) {
        ++bus_.result().underruns;
        starved_ = false;
    }
    active_ = true;
    paused_ = false;
    ending_ = false;
    last_chance_ = false;
    asking_ = false;
    late_wait_ = false;
    held_.clear();
    place_work(rec);
    Buf first{mem.rd16(rec + 2), mem.rd16(rec), mem.rd32(rec + 8), rate_, {}};
    if (past_memory(caller_name(), "its buffer", first.seg, first.off, first.len, true)) {
        active_ = false;
        return;
    }
    m_.spend(first.len / kBufferBytesPerInstruction);
    take(std::move(first));
    begin_front(m_.now_ns());
    ask_more();
}

// The voice holds the buffer from now on: its bytes are what it plays,
// whatever the program does to the memory until the buffer comes back.
void DriverDouble::take(Buf b) {
    Memory& mem = bus_.mem();
    uint32_t at = lin(b.seg, b.off);
    b.bytes = mem.bytes(at, b.len);
    b.len = uint32_t(b.bytes.size());
    if (work_ && at < work_ + kWorkBytes && work_ < at + b.len) {
        uint32_t from = std::max(at, work_), to = std::min(at + b.len, work_ + kWorkBytes);
        m_.record_violation(from, to - from);  // the buffer lies in the driver's work area
    }
    mem.guard(at, b.len, true);
    VoiceBuffer entry{m_.now_us(), voice_, b.seg, b.off, b.len, b.rate};
    Result& r = bus_.result();
    if (bus_.cfg().log_voice) keep(r.buffers, r.buffer_count, std::move(entry));
    else ++r.buffer_count;
    held_.push_back(std::move(b));
}

void DriverDouble::queue(int reason, uint32_t at, uint32_t len) {
    pending_.push_back({reason, voice_, callback_, at, len, in_start_ && bus_.cfg().driver_style.sync});
}

void DriverDouble::ask() {
    if (asking_ || !active_ || ending_) return;
    asking_ = true;
    late_wait_ = false;
    queue(1);
}

void DriverDouble::ask_more() {
    if (!active_ || ending_ || held_.empty()) return;
    const DriverStyle& st = bus_.cfg().driver_style;
    size_t ahead = size_t(std::clamp(st.ahead, 1, 3));
    if (held_.size() - 1 >= ahead) {
        late_wait_ = false;
        return;
    }
    if (!st.late) {
        ask();
        return;
    }
    uint64_t end = front_end_ns();
    if (end <= m_.now_ns() + kLateNs && !paused_) ask();
    else late_wait_ = true;
    schedule();
}

// What the card does with its work area: it is written as the voice plays.
void DriverDouble::write_work() {
    if (!work_) return;
    uint8_t b[kWorkBytes];
    for (uint32_t i = 0; i < kWorkBytes; ++i) b[i] = uint8_t(0xA5 ^ (work_fill_ + i * 7));
    ++work_fill_;
    bus_.mem().write(work_, b, kWorkBytes);
}

void DriverDouble::begin_front(uint64_t t_ns) {
    seg_start_ = t_ns;
    pos0_ = 0;
    done_ = 0;
    schedule();
}

uint32_t DriverDouble::bytes_at(uint64_t t_ns) const {
    const Buf& b = held_.front();
    if (paused_ || t_ns <= seg_start_) return pos0_;
    uint64_t n = uint64_t((unsigned __int128)(t_ns - seg_start_) * byte_rate(b) / 1000000000u);
    n = n / frame_ * frame_;
    return uint32_t(std::min<uint64_t>(b.len, pos0_ + n));
}

uint64_t DriverDouble::front_end_ns() const {
    const Buf& b = held_.front();
    uint64_t left = b.len - pos0_;
    uint64_t br = byte_rate(b);
    return seg_start_ + uint64_t(((unsigned __int128)left * 1000000000u + br - 1) / br);
}

void DriverDouble::schedule() {
    if (!active_ || ending_ || paused_ || held_.empty()) {
        set_event(voice_ev_, kNever);
        set_event(pcm_ev_, kNever);
        return;
    }
    uint64_t end = front_end_ns();
    uint64_t at = end;
    if (late_wait_) at = std::max(m_.now_ns(), end > kLateNs ? end - kLateNs : 0);
    set_event(voice_ev_, std::min(at, end));
    uint64_t piece = m_.now_ns() + kPieceNs;
    set_event(pcm_ev_, piece < end ? piece : kNever);
}

void DriverDouble::advance_pcm(uint64_t t_ns) {
    if (held_.empty()) return;
    const Buf& b = held_.front();
    uint32_t upto = bytes_at(t_ns);
    if (upto <= done_) return;
    const uint8_t* bytes = b.bytes.data() + done_;
    size_t n = upto - done_;
    // the time right after the piece's last byte played
    uint64_t until = seg_start_;
    if (upto >= pos0_) until += uint64_t((unsigned __int128)(upto - pos0_) * 1000000000u / byte_rate(b));
    done_ = upto;
    pcm_played(bytes, n);
    if (bus_.cfg().hooks.pcm) bus_.cfg().hooks.pcm(until / 1000, bytes, n, b.rate, bits_, channels_, volume_, pan_);
    write_work();
}

void DriverDouble::on_pcm_event() {
    advance_pcm(m_.now_ns());
    schedule();
}

void DriverDouble::on_voice_event() {
    if (held_.empty() || !active_ || ending_) {
        schedule();
        return;
    }
    uint64_t end = front_end_ns();
    if (m_.now_ns() < end) {  // the late style's moment to ask
        if (late_wait_) ask();
        schedule();
        m_.reschedule();
        return;
    }
    const Buf& b = held_.front();
    pos0_ = b.len;  // the whole buffer has played
    seg_start_ = end;
    advance_pcm(end);
    queue(2, lin(b.seg, b.off), b.len);
    held_.pop_front();
    if (bus_.cfg().driver_style.odd_reasons) {
        queue(3);
        queue(0xFFFF);
    }
    if (!held_.empty()) {
        begin_front(end);
        ask_more();
    } else {
        last_chance_ = true;
        late_wait_ = false;
        ask();
        schedule();
    }
    m_.reschedule();
}

DriverDouble::Pending DriverDouble::take_callback() {
    Pending p = pending_.front();
    pending_.pop_front();
    Memory& mem = bus_.mem();
    // A buffer is the program's again once its reason 2 is made; the work
    // area once the voice has ended.
    if (p.reason == 2) mem.guard(p.lin, p.len, false);
    if (p.reason == 0 && work_) {
        mem.guard(work_, kWorkBytes, false);
        work_ = 0;
    }
    // The out-parameters hold what the driver's memory held, not zeros: a
    // callback that writes half of one leaves the rest showing.
    mem.wr32(lin(kDrvDataSeg, kOutBuf), kOutPattern);
    mem.wr32(lin(kDrvDataSeg, kOutSize), kOutPattern);
    mem.wr16(lin(kDrvDataSeg, kOutRate), uint16_t(kOutPattern));
    return p;
}

// Answering "no slot", the callback must leave the out-parameters alone.
bool DriverDouble::out_parameters_written() const {
    const Memory& mem = bus_.mem();
    return mem.rd32(lin(kDrvDataSeg, kOutBuf)) != kOutPattern || mem.rd32(lin(kDrvDataSeg, kOutSize)) != kOutPattern ||
           mem.rd16(lin(kDrvDataSeg, kOutRate)) != uint16_t(kOutPattern);
}

// The buffer a callback answering 1 to reason 1 handed over, taken and
// played; false when it is none the voice can hold (the run ends as a fault).
bool DriverDouble::take_handed_buffer() {
    Memory& mem = bus_.mem();
    uint32_t ptr = mem.rd32(lin(kDrvDataSeg, kOutBuf));
    uint16_t rate = mem.rd16(lin(kDrvDataSeg, kOutRate));
    if (rate == 0) {
        in_start_ = false;
        m_.end_fault("driver callback handed over a buffer with a sample rate of 0");
        return false;
    }
    uint32_t size = mem.rd32(lin(kDrvDataSeg, kOutSize));
    if (lin(uint16_t(ptr >> 16), uint16_t(ptr)) + uint64_t(size) > kMemBytes) {
        in_start_ = false;
        char t[112];
        std::snprintf(t, sizeof t, "driver callback handed over %u bytes at %04X:%04X, past the end of memory",
                      unsigned(size), unsigned(ptr >> 16), unsigned(ptr & 0xFFFF));
        m_.end_fault(t);
        return false;
    }
    take(Buf{uint16_t(ptr >> 16), uint16_t(ptr), size, rate, {}});
    if (held_.size() == 1) {  // nothing was playing: it starts now
        last_chance_ = false;
        begin_front(m_.now_ns());
    }
    ask_more();
    return true;
}

void DriverDouble::callback_done(const Pending& p, uint16_t result) {
    if (p.reason == 0) {
        active_ = false;
        ending_ = false;
        return;
    }
    if (p.reason != 1) return;
    asking_ = false;
    if (result != 1 && out_parameters_written()) {
        m_.end_fault("driver callback answered 0 to reason 1 but wrote its out-parameters");
        return;
    }
    if (!active_ || ending_) return;
    in_start_ = p.sync;  // what follows a call made inside function 0 is made there too
    if (result == 1) {
        if (!take_handed_buffer()) return;
    } else if (last_chance_ && held_.empty()) {
        ending_ = true;
        starved_ = true;
        queue(0);
        schedule();
    }
    in_start_ = false;
    m_.reschedule();
}

void DriverDouble::stop() {
    if (!active_ || ending_) return;
    uint64_t now = m_.now_ns();
    if (!held_.empty()) advance_pcm(now);
    std::erase_if(pending_, [](const Pending& p) { return p.reason == 1; });
    asking_ = false;
    late_wait_ = false;
    for (const Buf& b : held_) queue(2, lin(b.seg, b.off), b.len);
    held_.clear();
    queue(0);
    ending_ = true;
    starved_ = false;
    schedule();
}

void DriverDouble::pause() {
    if (!active_ || ending_ || paused_) return;
    uint64_t now = m_.now_ns();
    if (!held_.empty()) {
        advance_pcm(now);
        pos0_ = bytes_at(now);
    }
    paused_ = true;
    schedule();
}

void DriverDouble::resume() {
    if (!active_ || !paused_) return;
    paused_ = false;
    seg_start_ = m_.now_ns();
    schedule();
}

uint32_t DriverDouble::card_alloc(uint32_t bytes) {
    if (bytes == 0 || card_.size() >= kCardBlocks) return 0;
    uint64_t size = (uint64_t(bytes) + 31) & ~uint64_t(31);  // 64 bits: FFFFFFFFh must not round to 0
    uint64_t limit = uint64_t(bus_.cfg().card_kb) * 1024u;
    uint64_t at = kCardBase, looked = 0;
    for (auto& [start, len] : card_) {
        ++looked;
        if (start >= at && start - at >= size) break;
        at = uint64_t(start) + len;
    }
    m_.spend(looked * kCardBlockCost);
    if (at + size > limit) return 0;
    card_[uint32_t(at)] = uint32_t(size);
    return uint32_t(at);
}

void DriverDouble::card_free(uint32_t addr) { card_.erase(addr); }

}  // namespace pcsim
