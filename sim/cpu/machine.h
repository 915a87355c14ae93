// The CPU loop: Unicorn in 16-bit mode with one block hook that counts
// instructions and stops only when something is due, and the interrupt,
// port and write-protection hooks. It owns the other parts and delivers
// hardware interrupts and driver callbacks between runs of the emulator.
#pragma once
#include <unicorn/unicorn.h>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/devices/bios/bios.h"
#include "sim/cpu/clock.h"
#include "sim/devices/driver_double/driver_double.h"
#include "sim/cpu/idle_watch.h"
#include "sim/devices/memory/memory.h"
#include "sim/pcsim.h"
#include "sim/devices/pic/pic.h"
#include "sim/devices/pit/pit.h"
#include "sim/trace/sha256.h"

namespace pcsim {

class Dos;
class FetchGuard;

class Machine {
public:
    explicit Machine(const Config& cfg);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Result run();

    // --- what DOS, the BIOS and the driver double use ---
    const Config& cfg() const { return cfg_; }
    Memory& mem() { return *mem_; }
    Bios& bios() { return *bios_; }
    Result& result() { return result_; }
    // The digital voice played these bytes: counted and hashed, and kept
    // where the configuration asks for them.
    void pcm_played(const uint8_t* bytes, size_t n);
    VirtualClock& clock() { return clock_; }
    uint64_t now_ns() const { return clock_.now_ns(); }
    uint64_t now_us() const { return clock_.now_us(); }

    uint16_t reg(int r) const;
    void set_reg(int r, uint16_t v);
    uint32_t eflags() const;
    void set_eflags(uint32_t f);
    void set_carry(bool on);
    void push16(uint16_t v);
    uint16_t pop16();

    // Inside the interrupt hook: continue at seg:off.
    void jump(uint16_t cs, uint16_t ip);
    // Push FLAGS, ret_cs:ret_ip, clear IF and TF and continue at the vector.
    void vector_to(int n, uint16_t ret_cs, uint16_t ret_ip);
    // End the run.
    void end_exit(int code);
    void end_fault(const std::string& text);
    void end_blocked();
    // The program waits inside a DOS call: the call at cs:ip is made
    // again once the clock has moved to the next event.
    void wait_at(uint16_t cs, uint16_t ip);
    // DOS stays busy for ns before it returns to the caller of the current
    // INT 21h; interrupts are served meanwhile. `done` runs as it returns
    // (a read's bytes reach memory only then).
    void dos_busy(uint64_t ns, std::function<void()> done = {});
    // Timed state changed (time jumped, events rescheduled, work queued).
    void reschedule();
    void activity() {
        ++activity_;
        if (h_watch_) unwatch();  // the state can no longer come round
    }
    void poll();  // the program looked for a key and found none
    bool keys_to_come() const;
    void record_violation(uint32_t addr, uint32_t size, std::optional<uint16_t> ip = std::nullopt);
    void set_pcm_schedule(uint64_t t_ns);
    void set_voice_schedule(uint64_t t_ns);

    // hooks (called from the C callbacks)
    void on_block(uint64_t addr, uint32_t size);
    void on_instruction(uint64_t addr);
    void on_interrupt(uint32_t intno);
    uint32_t on_in(uint32_t port, int size);
    void on_out(uint32_t port, int size, uint32_t value);
    bool on_write_prot(uint64_t addr, int size, int64_t value);
    void on_watched_store(uint64_t addr, int size, int64_t value);
    void on_store(uint64_t addr, int size, int64_t value);
    void on_low_read(uint64_t addr, int size);
    // The emulator's translation buffer is filling: flush it before the next run.
    void flush_soon() {
        flush_ = true;
        deadline_ = 0;
    }

private:
    void setup();
    void native(int n);
    void video();
    void unsafe_check(int n);  // a service asked for at interrupt time
    void fire_due();
    void deliver();
    bool interruptible(uint64_t next) const;
    bool shadowed(uint64_t next) const;
    void stop_here(uint32_t resume_lin);
    void start_callback();
    void finish_callback();
    void callback_trap();
    void idle_jump();
    void unwatch();
    void busy_trap();
    void on_watch();
    void deliver_key(int key);
    void keyboard_irq();
    void eoi();
    void stray_eoi();
    void finish();

    Config cfg_;
    Result result_;
    uc_engine* uc_ = nullptr;
    std::unique_ptr<Memory> mem_;
    VirtualClock clock_;
    Schedule sched_;
    Pic pic_;
    Pit pit_;
    std::unique_ptr<Bios> bios_;
    std::unique_ptr<Dos> dos_;
    std::unique_ptr<DriverDouble> drv_;
    std::unique_ptr<FetchGuard> guard_;
    std::vector<uint32_t> start_vectors_;

    // run control
    uint64_t deadline_ = 0;
    bool want_if_ = false;
    bool stopped_ = false;
    uint32_t stop_lin_ = 0;
    bool ended_ = false;
    bool wait_ = false;
    bool flush_ = false;
    uint64_t prev_addr_ = 0;
    uint32_t prev_size_ = 0;
    uint64_t prev_n_ = 0;  // what the block at prev_addr_ added to the count
    uint64_t bios_icount_ = 0;
    // the running block, for exact interrupts: the count before it, its
    // length, the instructions of it begun so far
    uint64_t block_base_ = 0, block_n_ = 0, block_at_ = 0;
    bool block_live_ = false;
    uint64_t lone_runs_ = 0;   // instructions run alone after a store into their block
    bool one_by_one_ = false;  // the emulator translates one instruction a block
    Sha256 pcm_hash_;
    uint64_t pcm_count_ = 0;
    // rest: for a lone instruction run again after a store into its block,
    // what that block counted from it on.
    struct BlockInfo {
        uint32_t size = 0;
        uint16_t icount = 0, rest = 0;
    };
    // One per address, zero until used: from calloc, so that only the pages
    // a program's code touches are ever cleared.
    std::unique_ptr<BlockInfo[], void (*)(void*)> blocks_{nullptr, &std::free};

    // DOS busy with a read
    uint64_t busy_until_ = 0;
    uint16_t busy_cs_ = 0, busy_ip_ = 0;
    uint32_t busy_flags_ = 0;
    std::function<void()> busy_done_;

    // keys and ticks
    size_t next_key_ = 0;
    std::vector<KeyPress> keys_;
    std::deque<int> keyboard_;  // keys in the keyboard controller, not yet taken by INT 9

    // INT 8 handler accounting: the interrupted address it returns to
    struct Watch {
        uint32_t lin;
        uint16_t sp;
        uint64_t icount, bios_icount;
    };
    std::vector<Watch> watches_;
    uint32_t watch_lin_ = 0xFFFFFFFF;

    // the driver callback in progress
    bool in_callback_ = false, cb_done_ = false;
    uc_context* cb_ctx_ = nullptr;
    int cb_reason_ = 0, cb_voice_ = 0;
    uint16_t cb_bp_ = 0, cb_si_ = 0, cb_di_ = 0, cb_result_ = 0;
    uint64_t cb_icount_ = 0, cb_t_us_ = 0;
    DriverDouble::Pending cb_pending_{};

    // idle detection
    uint64_t activity_ = 0, poll_icount_ = 0;
    IdleWatch idle_;
    std::vector<std::pair<uint32_t, uint8_t>> watched_;  // bytes stored to while watched, as they were
    bool watch_overflow_ = false;
    uint64_t violations_total_ = 0;
    uint64_t unsafe_total_ = 0;

    uc_hook h_block_ = 0, h_intr_ = 0, h_in_ = 0, h_out_ = 0, h_prot_ = 0, h_bda_ = 0, h_sync_ = 0, h_fetch_ = 0,
            h_watch_ = 0, h_store_ = 0, h_code_ = 0;
};

}  // namespace pcsim
