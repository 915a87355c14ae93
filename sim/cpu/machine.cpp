#include "sim/cpu/machine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/bus/bios_segment.h"
#include "sim/cpu/fetch_guard.h"
#include "sim/devices/board.h"
#include "sim/emulator/store_path.h"

namespace pcsim {

namespace {
constexpr uint64_t kUntil = 0x7FFFFFFF;  // never reached: runs end only by stops
constexpr size_t kMaxViolations = 1000;
constexpr uint32_t IF = 0x200, TF = 0x100;
// Stores into the running block before every store is looked at: a program
// that keeps storing into itself gets there within a millisecond.
constexpr uint64_t kLoneRunsBeforeStoreHook = 1000;
constexpr uint64_t kRunSlice = 20'000'000;  // a fraction of a host second
// The program's INT 8 handlers under way that are watched for their return:
// one that never returns leaves its entry, and the oldest go.
constexpr size_t kMaxWatches = 64;

// No exception may cross the emulator's C code: one in a hook ends the run
// as a fault, where it happened.
template <class F>
auto guarded(void* u, F f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        static_cast<Machine*>(u)->hook_failed(e.what());
    } catch (...) {
        static_cast<Machine*>(u)->hook_failed("unknown error");
    }
    return decltype(f())();
}

// The block and instruction hooks, the hot ones, go unguarded: a try there
// cost 4 host instructions a block (5% more for a whole run), and what they
// do throws nothing (the only memory they read is the code that just ran).
void hook_block(uc_engine*, uint64_t addr, uint32_t size, void* u) { static_cast<Machine*>(u)->on_block(addr, size); }
void hook_code(uc_engine*, uint64_t addr, uint32_t, void* u) { static_cast<Machine*>(u)->on_instruction(addr); }
void hook_intr(uc_engine*, uint32_t intno, void* u) {
    guarded(u, [&] { static_cast<Machine*>(u)->on_interrupt(intno); });
}
uint32_t hook_in(uc_engine*, uint32_t port, int size, void* u) {
    return guarded(u, [&] { return static_cast<Machine*>(u)->on_in(port, size); });
}
void hook_out(uc_engine*, uint32_t port, int size, uint32_t value, void* u) {
    guarded(u, [&] { static_cast<Machine*>(u)->on_out(port, size, value); });
}
bool hook_prot(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* u) {
    return guarded(u, [&] { return static_cast<Machine*>(u)->on_write_prot(addr, size, value); });
}
void hook_write_sync(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*) {}
void hook_store(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* u) {
    guarded(u, [&] { static_cast<Machine*>(u)->on_store(addr, size, value); });
}
bool hook_fetch(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* u) {
    return guarded(u, [&] { return static_cast<Machine*>(u)->on_fetch(addr, size); });
}
bool checked_store(void* u, uint32_t addr, int size) { return static_cast<Machine*>(u)->on_checked_store(addr, size); }
bool hook_read_prot(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* u) {
    store_path::keep_with_hooks(addr);
    guarded(u, [&] { static_cast<Machine*>(u)->on_low_read(addr, size); });
    return true;
}

void code_full_alarm(void* u) { static_cast<Machine*>(u)->flush_soon(); }

}  // namespace

Machine::Machine(const Config& cfg) : cfg_(cfg), clock_(uint64_t(cfg.mips > 0 ? cfg.mips * 1e6 + 0.5 : 20e6)) {}

Machine::~Machine() {
    if (fast_stores_) store_path::track_stores(nullptr);
    store_path::alarm_when_code_fills(nullptr, nullptr);
    store_path::one_instruction_blocks(false);
    store_path::forget_regions(uc_);
    if (saved_) uc_context_free(saved_);
    board_.reset();
    mem_.reset();
    if (uc_) uc_close(uc_);
}

// A 16-bit stack: only SP moves, the upper half of ESP stays as it is.
void Machine::push16(uint16_t v) {
    uint64_t esp = 0;
    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    uint16_t sp = uint16_t(esp - 2);
    esp = (esp & 0xFFFF0000u) | sp;
    uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
    uint32_t at = lin(reg(UC_X86_REG_SS), sp);
    if (!mem_->writable(at, 2)) record_violation(at, 2);
    mem_->wr16(at, v);
}

uint16_t Machine::pop16() {
    uint64_t esp = 0;
    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    uint16_t sp = uint16_t(esp);
    uint16_t v = mem_->rd16(lin(reg(UC_X86_REG_SS), sp));
    esp = (esp & 0xFFFF0000u) | uint16_t(sp + 2);
    uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
    return v;
}

void Machine::vector_to(int n, uint16_t ret_cs, uint16_t ret_ip) {
    uint32_t f = eflags();
    push16(uint16_t(f));
    push16(ret_cs);
    push16(ret_ip);
    set_eflags(f & ~(IF | TF));
    uint32_t v = mem_->rd32(uint32_t(n) * 4);
    jump(uint16_t(v >> 16), uint16_t(v));
}

void Machine::stop_here(uint32_t resume_lin) {
    stopped_ = true;
    stop_lin_ = resume_lin;
    uc_emu_stop(uc_);
}

void Machine::end_exit(int code) {
    if (ended_) return;
    result_.exit_code = code;
    result_.end = "exit";
    ended_ = true;
    uc_emu_stop(uc_);
}

// Every fault says where: the instruction, or for a service the `int`
// that asked for it (through a BIOS stub, the far call's return address),
// unless the text names a place itself; and the registers as they are.
void Machine::end_fault(const std::string& text) {
    if (ended_) return;
    result_.end = "fault";
    std::string t = text;
    bool placed = t.find("return address") != std::string::npos;
    for (size_t at = t.find(" at "); at != std::string::npos && !placed; at = t.find(" at ", at + 1))
        placed = t.size() >= at + 13 && t[at + 8] == ':' && std::isxdigit((unsigned char)t[at + 4]) &&
                 std::isxdigit((unsigned char)t[at + 12]);
    if (!placed) {
        char w[24];
        std::snprintf(w, sizeof w, " at %04X:%04X", serving_ ? serving_cs_ : reg(UC_X86_REG_CS),
                      serving_ ? serving_ip_ : reg(UC_X86_REG_IP));
        t += w;
    }
    result_.fault = t;
    Registers r;
    r.ax = reg(UC_X86_REG_AX), r.bx = reg(UC_X86_REG_BX), r.cx = reg(UC_X86_REG_CX), r.dx = reg(UC_X86_REG_DX);
    r.si = reg(UC_X86_REG_SI), r.di = reg(UC_X86_REG_DI), r.bp = reg(UC_X86_REG_BP), r.sp = reg(UC_X86_REG_SP);
    r.cs = reg(UC_X86_REG_CS), r.ip = reg(UC_X86_REG_IP), r.ds = reg(UC_X86_REG_DS), r.es = reg(UC_X86_REG_ES);
    r.ss = reg(UC_X86_REG_SS), r.flags = eflags();
    result_.registers = r;
    ended_ = true;
    uc_emu_stop(uc_);
}

void Machine::end_blocked() {
    if (ended_) return;
    result_.end = "blocked";
    ended_ = true;
    uc_emu_stop(uc_);
}

void Machine::wait_at(uint16_t cs, uint16_t ip) {
    jump(cs, ip);
    wait_ = true;
    stop_here(lin(cs, ip));
}

void Machine::busy(uint64_t ns, std::function<void()> done) {
    busy_->start(ns, std::move(done));
    deadline_ = 0;
}

void Machine::stop_now() {
    if (!ended_) stop_here(lin(reg(UC_X86_REG_CS), reg(UC_X86_REG_IP)));
}

void Machine::stop_then(std::function<void()> resume) {
    resume_ = std::move(resume);
    stop_here(0);
}

void Machine::record_violation(uint32_t addr, uint32_t size, std::optional<uint16_t> ip) {
    ++violations_total_;
    if (result_.violations.size() < kMaxViolations)
        result_.violations.push_back({now_us(), reg(UC_X86_REG_CS), ip ? *ip : reg(UC_X86_REG_IP), addr, size});
}

void Machine::poll() {
    if (!cfg_.fast_forward || bus_->caller().calling()) return;
    static const int regs[17] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                                 UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EIP, UC_X86_REG_EFLAGS,
                                 UC_X86_REG_CS,  UC_X86_REG_DS,  UC_X86_REG_ES,  UC_X86_REG_SS,  UC_X86_REG_FS,
                                 UC_X86_REG_GS,  UC_X86_REG_IP};
    IdleWatch::State s;
    void* ptrs[17];
    for (int k = 0; k < 17; ++k) ptrs[k] = &s.regs[size_t(k)];
    uc_reg_read_batch(uc_, const_cast<int*>(regs), ptrs, 17);
    s.since_last = clock_.icount - poll_icount_;
    s.activity = activity_;
    poll_icount_ = clock_.icount;
    switch (idle_.at_poll(s)) {
    case IdleWatch::Step::None: break;
    case IdleWatch::Step::Watch: store_watch_.begin(uc_, *mem_, fast_stores_); break;
    case IdleWatch::Step::Unwatch: store_watch_.end(uc_); break;
    case IdleWatch::Step::Check: {
        // Every byte stored to since the watch began holds what it held then.
        bool same = store_watch_.unchanged();
        store_watch_.end(uc_);
        idle_.checked(same);
        if (same && !want_if_) {
            clock_.advance_to(sched_.next());
            deadline_ = 0;
        }
        break;
    }
    }
}

// ---- hooks ----

// The block's exact instruction count, remembered per address and size
// (asking the emulator each time costs more than the block often does).
Machine::BlockInfo& Machine::block_info(uint64_t addr, uint32_t size) {
    BlockInfo& bi = blocks_[uint32_t(addr) % kMemSize];
    if (bi.size == size && bi.icount) return bi;
    uc_tb tb{};
    uint64_t n = uc_ctl_request_cache(uc_, addr, &tb) == UC_ERR_OK ? tb.icount : 1;
    // A block shorter than the emulator translates here, of one
    // instruction's length: a store into the block that was running
    // stopped that block at the storing instruction, which now runs
    // alone. What the stopped block counted from here on never ran.
    bi.rest = 0;
    if (n && tb.size > size && size <= 15) {
        if (prev_size_ && addr >= prev_addr_ && addr < prev_addr_ + prev_size_) bi.rest = uint16_t(n);
        n = 1;
    }
    bi.size = size;
    bi.icount = uint16_t(n);
    return bi;
}

// An instruction run again alone after a store into its block: what the
// block a store stopped counted from it on comes off the count.
void Machine::take_back_stopped(uint64_t addr, const BlockInfo& bi) {
    if (one_by_one_) {
        // Blocks of one instruction: a store can stop only an instruction
        // storing into its own bytes, which then runs again alone.
        if (store_path::rerun_alone() && prev_size_ && addr == prev_addr_)
            clock_.icount -= std::min<uint64_t>(1, prev_n_);
    } else if (bi.rest && prev_size_ && addr >= prev_addr_ && addr < prev_addr_ + prev_size_) {
        // Never more than that block counted (it may itself have been a
        // lone run of one), or the count would run backwards past zero.
        clock_.icount -= std::min<uint64_t>(bi.rest, prev_n_);
        // Many of these: look at every store from the next run on.
        if (++lone_runs_ == kLoneRunsBeforeStoreHook) deadline_ = 0;
    }
}

void Machine::on_block(uint64_t addr, uint32_t size) {
    if (mem_->ran_code(addr, size) && fast_stores_) {
        store_path::code_on_page(uint32_t(addr / kPage));
        store_path::code_on_page(uint32_t((addr + size) / kPage));
    }
    if (addr == watch_lin_) on_watch();
    block_live_ = false;
    if (clock_.icount >= deadline_ || want_if_) {
        if (clock_.icount >= deadline_ || interruptible(addr)) {
            stop_here(uint32_t(addr));
            return;
        }
    }
    BlockInfo& bi = block_info(addr, size);
    uint64_t n = bi.icount;
    take_back_stopped(addr, bi);
    clock_.icount += n;
    if (addr >= 0xF0000 && addr < 0x100000) bios_icount_ += n;
    prev_addr_ = addr;
    prev_size_ = size;
    prev_n_ = n;
    block_base_ = clock_.icount - n;
    block_n_ = n;
    block_at_ = 0;
    block_live_ = true;
}

// With exact interrupts, every instruction: an event that falls due inside
// a block stops it at the instruction where it is due. Only the time can
// fall due there: IF changes (sti, popf, iret) and the instructions that
// hold interrupts off one instruction (sti, mov ss, pop ss) each end a
// block, so the block hook has looked at those already.
void Machine::on_instruction(uint64_t addr) {
    if (!block_live_) return;
    uint64_t k = block_at_++;
    if (k == 0 || k >= block_n_ || block_base_ + k < deadline_) return;
    block_live_ = false;
    clock_.icount = block_base_ + k;
    if (addr >= 0xF0000 && addr < 0x100000) bios_icount_ -= block_n_ - k;
    prev_size_ = 0;  // the instruction before is inside the block: no shadow
    prev_n_ = k;
    stop_here(uint32_t(addr));
}

void Machine::on_watch() {
    const Watch& w = watches_.back();
    if (reg(UC_X86_REG_SP) != w.sp) return;
    result_.interrupts.handler_instructions += (clock_.icount - w.icount) - (bios_icount_ - w.bios_icount);
    watches_.pop_back();
    watch_lin_ = watches_.empty() ? 0xFFFFFFFF : watches_.back().lin;
}

bool Machine::shadowed(uint64_t next) const {
    // A real CPU takes no interrupt right after sti, mov ss or pop ss; each
    // of them ends a block, which then falls through to the next. A block
    // that ends in such a byte otherwise (a branch not taken, say) only
    // delays the interrupt by one block; a taken branch never does, so a
    // loop cannot hold interrupts off.
    if (prev_size_ == 0) return false;
    uint32_t end = uint32_t(prev_addr_ + prev_size_);
    if (next != end) return false;
    uint8_t b[6] = {};
    uint32_t from = end >= 6 ? end - 6 : 0;
    mem_->read(from, b + (6 - (end - from)), end - from);
    if (b[5] == 0xFB || b[5] == 0x17) return true;
    for (int k = 2; k <= 6; ++k)
        if (b[6 - k] == 0x8E && ((b[7 - k] >> 3) & 7) == 2) return true;
    return false;
}

bool Machine::interruptible(uint64_t next) const { return (eflags() & IF) && !shadowed(next); }

// Where a fault in the service is said to be: at its `int`, or, through
// the vector's entry, where the caller's came from.
void Machine::note_serving(uint32_t intno, uint16_t cs, uint16_t ip) {
    serving_cs_ = cs;
    serving_ip_ = uint16_t(ip - 2);
    if (cs == kBiosSeg && ip - 2 == stub_offset(int(intno))) {
        uint32_t sp = lin(reg(UC_X86_REG_SS), reg(UC_X86_REG_SP));
        serving_ip_ = mem_->rd16(sp);
        serving_cs_ = mem_->rd16(sp + 2);
    }
}

// A DOS or keyboard service reached through the stub (a handler of the
// program's chained to it): the stub's IRET would put back the caller's
// flags, so the service's own (carry, zero) go into them first, as those
// handlers' RETF 2 leaves them. Never for a hardware interrupt's handler,
// whose stacked flags are the interrupted code's.
void Machine::serve_at_stub(uint32_t intno, uint16_t ip) {
    uint16_t sp = reg(UC_X86_REG_SP);
    native(int(intno));
    bool flags_out = intno == 0x16 || intno == 0x21;
    if (flags_out && !ended_ && reg(UC_X86_REG_CS) == kBiosSeg && reg(UC_X86_REG_IP) == ip &&
        reg(UC_X86_REG_SP) == sp) {
        constexpr uint16_t kStatus = 0x08D5;  // OF SF ZF AF PF CF
        uint32_t at_flags = lin(reg(UC_X86_REG_SS), uint16_t(sp + 4));
        uint16_t f = mem_->rd16(at_flags);
        mem_->wr16(at_flags, uint16_t((f & ~kStatus) | (eflags() & kStatus)));
    }
}

void Machine::on_interrupt(uint32_t intno) {
    if (ended_) {
        uc_emu_stop(uc_);
        return;
    }
    uint16_t cs = reg(UC_X86_REG_CS), ip = reg(UC_X86_REG_IP);
    struct Serving {
        bool& on;
        ~Serving() { on = false; }
    } serving{serving_};
    serving_ = true;
    note_serving(intno, cs, ip);
    if (cs == kBiosSeg) {
        uint16_t at = uint16_t(ip - 2);
        if (at == stub_offset(int(intno)) && intno < 256) {
            serve_at_stub(intno, ip);
            return;
        }
        if (const Bus::Service* trap = bus_->trap_at(intno, at)) {
            (*trap)();
            return;
        }
    }
    if (bus_->through_gate(intno, cs, uint16_t(ip - 2))) return;
    uint32_t vec = mem_->rd32(intno * 4);
    if (vec == default_vector(int(intno))) {
        native(int(intno));
        return;
    }
    activity();
    vector_to(int(intno), cs, ip);
}

// A vector still at its BIOS stub: the device that serves it, or a fault.
void Machine::native(int n) {
    char t[96];
    if (n == 0x00) {
        std::snprintf(t, sizeof t, "divide error at %04X:%04X", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
        end_fault(t);
        return;
    }
    if (n == 0x06) {
        std::snprintf(t, sizeof t, "invalid instruction at %04X:%04X", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
        end_fault(t);
        return;
    }
    if (const Bus::Service& serve = bus_->service(n)) {
        serve();
        return;
    }
    std::snprintf(t, sizeof t, "unsupported interrupt INT %02Xh (AX=%04Xh) at %04X:%04X", n, reg(UC_X86_REG_AX),
                  reg(UC_X86_REG_CS), uint16_t(reg(UC_X86_REG_IP) - 2));
    end_fault(t);
}

// DOS is not reentrant, and the interrupts of a PC come inside its calls:
// the foreground's key test, a read. Neither the driver's callback nor the
// program's timer handler may ask DOS for anything, then. The callback may
// not ask the BIOS either: the BIOS would run on the driver's stack, whose
// size the program does not know. The timer handler runs on a stack of the
// program's, and a BIOS teletype there garbles the screen at worst, so that
// one is let be. DOS says itself what its INT 24h handler may not ask for.
void Machine::unsafe_check(int n, bool dos, bool critical) {
    bool in_callback = bus_->caller().calling();
    bool timer = dos && !watches_.empty();
    if (!in_callback && !timer && !critical) return;
    ++unsafe_total_;
    if (result_.unsafe_calls.size() >= kMaxViolations) return;
    uint16_t cs = reg(UC_X86_REG_CS), ip = uint16_t(reg(UC_X86_REG_IP) - 2);
    if (cs == kBiosSeg) {  // through the vector's entry: who called it
        uint32_t sp = lin(reg(UC_X86_REG_SS), reg(UC_X86_REG_SP));
        ip = mem_->rd16(sp);
        cs = mem_->rd16(sp + 2);
    }
    const char* inside = in_callback ? "callback" : timer ? "timer" : "critical";
    result_.unsafe_calls.push_back({now_us(), inside, n, reg(UC_X86_REG_AX), cs, ip});
}

uint32_t Machine::on_in(uint32_t port, int) {
    activity();
    return bus_->in(uint16_t(port));
}

void Machine::on_out(uint32_t port, int, uint32_t value) {
    activity();
    bus_->out(uint16_t(port), uint8_t(value));
}

// A store the CPU is about to make (once the program keeps storing into
// the block it runs): does it leave the bytes as they are?
void Machine::on_store(uint64_t addr, int size, int64_t value) {
    uint8_t b[8], old[8];
    bool same = size > 0 && size <= 8 && addr + uint64_t(size) <= kMemSize;
    if (same) {
        for (int i = 0; i < size; ++i) b[i] = uint8_t(uint64_t(value) >> (8 * i));
        mem_->read(uint32_t(addr), old, size_t(size));
        same = std::memcmp(b, old, size_t(size)) == 0;
    }
    store_path::store_coming(uint32_t(addr), size, same);
}

// A store into a page that is read-only in the emulator, about to be made
// through a TLB entry a load made (it never came to on_write_prot): what
// on_write_prot does, but the store makes itself or is undone.
bool Machine::on_checked_store(uint32_t addr, int size) {
    if (store_watch_.active()) store_watch_.on_store(addr, size);
    if (mem_->writable(addr, uint32_t(size))) return true;
    bool restored = store_path::storing_instruction(addr);
    uint64_t eip = 0;
    uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
    if (!restored) eip -= uint64_t(reg(UC_X86_REG_CS)) * 16;
    record_violation(addr, uint32_t(size), uint16_t(eip));
    return false;
}

bool Machine::on_write_prot(uint64_t addr, int size, int64_t value) {
    if (fast_stores_ && addr < kPage) store_path::keep_with_hooks(addr);
    if (fast_stores_ && store_watch_.active()) store_watch_.on_store(addr, size);
    bool allowed = mem_->writable(uint32_t(addr), uint32_t(size));
    if (fast_stores_) store_path::hook_decided(addr, size, allowed);
    if (allowed) {
        uint8_t b[8];
        for (int i = 0; i < size && i < 8; ++i) b[i] = uint8_t(uint64_t(value) >> (8 * i));
        mem_->write(uint32_t(addr), b, size_t(size));
    } else {
        // EIP brought back to the storing instruction is its offset; kept up
        // to date by the write hook before each store, its linear address.
        bool restored = store_path::storing_instruction(addr);
        uint64_t eip = 0;
        uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
        if (!restored) eip -= uint64_t(reg(UC_X86_REG_CS)) * 16;
        record_violation(uint32_t(addr), uint32_t(size), uint16_t(eip));
    }
    return true;
}

// The first page is read-protected (vectors, BIOS data): its reads come
// here, and go to the devices that watch them.
void Machine::on_low_read(uint64_t addr, int size) { bus_->read_seen(addr, size); }

bool Machine::on_fetch(uint64_t addr, int size) { return guard_->on_fetch(uint32_t(addr), size); }

void Machine::hook_failed(const std::string& what) {
    char t[64];
    std::snprintf(t, sizeof t, " at %04X:%04X", reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
    end_fault("pcsim cannot go on (" + what + ")" + t);
}

void Machine::spend(uint64_t instructions) {
    // Never past the limit: the run ends there, the service cut short.
    uint64_t now = now_ns(), t = now + clock_.ns_for(instructions);
    clock_.advance_to(std::min(t, std::max(now, sched_.at(limit_ev_))));
    deadline_ = 0;
}

// ---- the loop ----

void Machine::setup() {
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc_) != UC_ERR_OK) throw std::runtime_error("cannot open the emulator");
    mem_ = std::make_unique<Memory>(uc_);
    blocks_.reset(static_cast<BlockInfo*>(std::calloc(kMemSize, sizeof(BlockInfo))));
    if (!blocks_) throw std::bad_alloc();
    uc_context_alloc(uc_, &saved_);

    // The timed events break ties in the order they are added: the limit
    // first, the devices' in the board's order, the front end's tick last.
    limit_ev_ = sched_.add([this](uint64_t) {
        result_.end = "limit";
        ended_ = true;
    });
    bus_ = std::make_unique<Bus>(*this, *mem_, cfg_, result_, sched_);
    board_ = std::make_unique<Board>(*bus_);
    busy_ = std::make_unique<BusyWait>(*this, sched_);
    bus_->trap(0xFA, kBusyTrap, [this] { busy_->trap(); });
    tick_ev_ = sched_.add([this](uint64_t now) { front_end_tick(now); });
    for (int n = 0; n < 256; ++n) start_vectors_.push_back(mem_->rd32(uint32_t(n) * 4));

    uc_hook_add(uc_, &h_block_, UC_HOOK_BLOCK, (void*)hook_block, this, 1, 0);
    if (cfg_.exact_interrupts) uc_hook_add(uc_, &h_code_, UC_HOOK_CODE, (void*)hook_code, this, 1, 0);
    uc_hook_add(uc_, &h_intr_, UC_HOOK_INTR, (void*)hook_intr, this, 1, 0);
    uc_hook_add(uc_, &h_in_, UC_HOOK_INSN, (void*)hook_in, this, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc_, &h_out_, UC_HOOK_INSN, (void*)hook_out, this, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(uc_, &h_prot_, UC_HOOK_MEM_WRITE_PROT, (void*)hook_prot, this, 1, 0);
    // Elsewhere a write hook, even on a range nothing writes, makes the
    // emulator keep IP exact at every store, so a violation names its
    // instruction (and sends every load and store through its helpers).
    fast_stores_ = store_path::track_stores(uc_, mem_->mapped());
    if (fast_stores_) {
        store_path::keep_with_hooks(0);  // the page the read hook watches
        store_path::check_stores(checked_store, this, mem_->writable_paragraphs());
        mem_->check_unwritable();
    } else uc_hook_add(uc_, &h_sync_, UC_HOOK_MEM_WRITE, (void*)hook_write_sync, this, kMemSize - 16, kMemSize - 16);
    store_path::alarm_when_code_fills(code_full_alarm, this);
    uc_hook_add(uc_, &h_bda_, UC_HOOK_MEM_READ_PROT, (void*)hook_read_prot, this, 1, 0);
    guard_ = std::make_unique<FetchGuard>(*mem_);
    uc_hook_add(uc_, &h_fetch_, UC_HOOK_MEM_FETCH_PROT, (void*)hook_fetch, this, 1, 0);

    sched_.set(limit_ev_, cfg_.limit_ms * 1000000);
    if (cfg_.hooks.tick) sched_.set(tick_ev_, std::max<uint64_t>(cfg_.hooks.tick_every_us, 1) * 1000);
}

// The front end paces the run and may press keys, or end the run.
void Machine::front_end_tick(uint64_t now) {
    uint64_t step = std::max<uint64_t>(cfg_.hooks.tick_every_us, 1) * 1000;
    sched_.set(tick_ev_, sched_.at(tick_ev_) + step);
    for (int k : cfg_.hooks.tick(now / 1000)) {
        if (k == kEndRun) {
            result_.end = "stopped";
            ended_ = true;
            return;
        }
        bus_->press_key(k);
    }
}

void Machine::fire_due() {
    for (;;) {
        uint64_t now = now_ns();
        EventId e = sched_.due(now);
        if (e < 0 || ended_) return;
        activity();
        sched_.fire(e, now);
    }
}

void Machine::deliver() {
    Caller& caller = bus_->caller();
    if (!caller.calling() && caller.call_now()) {
        caller.begin_call();
        prev_size_ = 0;
        return;
    }
    if (!(eflags() & IF)) return;
    InterruptController& pic = bus_->interrupts();
    if (int irq = pic.next(); irq >= 0) {
        pic.acknowledge(irq);
        if (irq == 0) ++result_.interrupts.int8;
        activity();
        uint16_t cs = reg(UC_X86_REG_CS), ip = reg(UC_X86_REG_IP);
        if (irq == 0 && mem_->rd32(8 * 4) != default_vector(8)) {
            if (watches_.size() >= kMaxWatches) watches_.erase(watches_.begin());
            watches_.push_back({lin(cs, ip), reg(UC_X86_REG_SP), clock_.icount, bios_icount_});
            watch_lin_ = watches_.back().lin;
        }
        vector_to(8 + irq, cs, ip);
        prev_size_ = 0;
        return;
    }
    if (!caller.calling() && caller.call_waiting()) {
        caller.begin_call();
        prev_size_ = 0;
    }
}

void Machine::idle_jump() {
    // Waiting inside DOS or after hlt: nothing runs until the next event.
    Caller& caller = bus_->caller();
    if ((eflags() & IF) && (bus_->interrupts().deliverable() || (!caller.calling() && caller.call_waiting()))) return;
    clock_.advance_to(sched_.next());
}

Result Machine::run() {
    setup();
    if (!load_program()) return std::move(result_);
    try {
        loop();
    } catch (const std::exception& e) {
        hook_failed(e.what());
    }
    finish();
    return std::move(result_);  // the run is over: its lists are not copied
}

void Machine::loop() {
    using WallClock = std::chrono::steady_clock;
    const auto wall_end = WallClock::now() + std::chrono::duration_cast<WallClock::duration>(
                                                 std::chrono::duration<double>(cfg_.limit_wall_s));
    while (!ended_) {
        come_back();
        fire_due();
        if (ended_) break;
        // Between runs of the emulator, which end at least every kRunSlice instructions.
        if (cfg_.limit_wall_s > 0 && WallClock::now() >= wall_end) {
            result_.end = "wall";
            ended_ = true;
            break;
        }
        prepare_run();
        uc_err e = uc_emu_start(uc_, lin(reg(UC_X86_REG_CS), reg(UC_X86_REG_IP)), kUntil, 0, 0);
        if (ended_ || !after_run(e)) break;
    }
}

// The program file, its command tail, and DOS to load it; false (the run
// is over) when that fails.
bool Machine::load_program() {
    std::ifstream in(cfg_.program, std::ios::binary);
    if (!in) {
        result_.end = "fault";
        result_.fault = "cannot read " + cfg_.program;
        return false;
    }
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string tail = cfg_.tail ? *cfg_.tail : std::string();
    if (!cfg_.tail)
        for (auto& a : cfg_.args) tail += " " + a;
    std::string err = board_->load(image, tail, cfg_.program);
    if (!err.empty()) {
        result_.end = "fault";
        result_.fault = err;
        finish();
        return false;
    }
    return true;
}

// Back from a run: where it stopped, or the wait it stopped for.
void Machine::come_back() {
    if (stopped_) {
        stopped_ = false;
        if (resume_) {
            auto resume = std::move(resume_);
            resume_ = nullptr;
            resume();
            prev_size_ = 0;
        } else set_reg(UC_X86_REG_IP, uint16_t(stop_lin_ - uint32_t(reg(UC_X86_REG_CS)) * 16));
    }
    if (wait_) {
        wait_ = false;
        idle_jump();
    }
}

// Before a run: what is due is delivered, and the run is set to stop at
// the next event.
void Machine::prepare_run() {
    bool shadow = shadowed(lin(reg(UC_X86_REG_CS), reg(UC_X86_REG_IP)));
    if (!shadow) deliver();
    Caller& caller = bus_->caller();
    want_if_ = bus_->interrupts().deliverable() || (!caller.calling() && caller.call_waiting());
    // At the next event, and after kRunSlice instructions at most, so that
    // the loop looks at the wall clock.
    deadline_ = std::min(clock_.icount_at(sched_.next()), clock_.icount + kRunSlice);
    if (deadline_ <= clock_.icount) deadline_ = clock_.icount + 1;  // due but waiting: run at least a block
    if (lone_runs_ >= kLoneRunsBeforeStoreHook && !h_store_) look_at_every_store();
    if (flush_) {
        flush_ = false;
        uc_ctl_flush_tlb(uc_);
        store_path::alarm_when_code_fills(code_full_alarm, this);
    }
}

// The program keeps storing into the block it runs.
void Machine::look_at_every_store() {
    uc_hook_add(uc_, &h_store_, UC_HOOK_MEM_WRITE, (void*)hook_store, this, 1, 0);
    // Each store into the running block translated the rest of it
    // again: one instruction a block from here on, translated anew.
    if (store_path::one_instruction_blocks(true)) {
        one_by_one_ = true;
        std::fill_n(blocks_.get(), kMemSize, BlockInfo{});
        flush_ = true;
    }
}

// How the emulator came back: false when the run is over.
bool Machine::after_run(uc_err e) {
    if (e == UC_ERR_FETCH_PROT && guard_->apply(uc_)) return true;  // nothing ran: again, with the exits
    if (e == UC_ERR_INSN_INVALID) {
        native(6);
        return false;
    }
    if (e != UC_ERR_OK) {
        char t[128];
        std::snprintf(t, sizeof t, "emulator stopped: %s at %04X:%04X", uc_strerror(e), reg(UC_X86_REG_CS),
                      reg(UC_X86_REG_IP));
        end_fault(t);
        return false;
    }
    if (uint32_t at = lin(reg(UC_X86_REG_CS), reg(UC_X86_REG_IP)); !stopped_ && guard_->is_exit(at)) {
        if (!guard_->stopped_at_bad(uc_, at)) return true;
        char t[128];
        std::snprintf(t, sizeof t, "%s at %04X:%04X", guard_->what_at(at), reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
        end_fault(t);
        return false;
    }
    if (!stopped_) {  // hlt: wait for the next interrupt
        if (!(eflags() & IF)) {
            char t[64];
            std::snprintf(t, sizeof t, "hlt with interrupts disabled at %04X:%04X", reg(UC_X86_REG_CS),
                          uint16_t(reg(UC_X86_REG_IP) - 1));
            end_fault(t);
            return false;
        }
        wait_ = true;
    }
    return true;
}

void Machine::finish() {
    result_.virtual_us = now_us();
    result_.instructions = clock_.icount;
    result_.violation_count = violations_total_;
    result_.unsafe_call_count = unsafe_total_;
    for (int n = 0; n < 256; ++n)
        if (n < int(start_vectors_.size()) && mem_->rd32(uint32_t(n) * 4) != start_vectors_[size_t(n)])
            result_.at_exit.vectors_changed.push_back(n);
    bus_->at_exit(result_);
}

}  // namespace pcsim
