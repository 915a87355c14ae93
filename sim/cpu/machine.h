// The CPU loop: Unicorn in 16-bit mode with one block hook that counts
// instructions and stops only when something is due, and the interrupt,
// port and write-protection hooks. It builds the bus and the board of
// devices, dispatches IN, OUT and the interrupts it serves through the bus,
// and delivers hardware interrupts and calls into the program between runs
// of the emulator. It knows no device: they reach it as the Cpu.
#pragma once
#include <unicorn/unicorn.h>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/bus/cpu.h"
#include "sim/bus/events.h"
#include "sim/cpu/busy_wait.h"
#include "sim/cpu/clock.h"
#include "sim/cpu/idle_watch.h"
#include "sim/cpu/store_watch.h"
#include "sim/devices/memory/memory.h"
#include "sim/pcsim.h"

namespace pcsim {

class Board;
class FetchGuard;

class Machine final : public Cpu {
public:
    explicit Machine(const Config& cfg);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Result run();

    // --- the Cpu, as the devices see it ---
    void push16(uint16_t v) override;
    uint16_t pop16() override;
    void vector_to(int n, uint16_t ret_cs, uint16_t ret_ip) override;
    void save_state() override { uc_context_save(uc_, saved_); }
    void restore_state() override { uc_context_restore(uc_, saved_); }
    uint64_t now_ns() const override { return clock_.now_ns(); }
    uint64_t instructions() const override { return clock_.icount; }
    void end_exit(int code) override;
    void end_fault(const std::string& text) override;
    void end_blocked() override;
    void wait_at(uint16_t cs, uint16_t ip) override;
    void busy(uint64_t ns, std::function<void()> done = {}) override;
    void reschedule() override { deadline_ = 0; }  // the loop looks again at the next block
    void want_interrupt() override { want_if_ = true; }
    void stop_now() override;
    void stop_then(std::function<void()> resume) override;
    void activity() override {
        ++activity_;
        if (store_watch_.active()) store_watch_.end(uc_);  // the state can no longer come round
    }
    void poll() override;
    void spend(uint64_t instructions) override;
    void record_violation(uint32_t addr, uint32_t size, std::optional<uint16_t> ip = std::nullopt) override;
    void unsafe_check(int n, bool dos, bool critical) override;

    // hooks (called from the C callbacks)
    void on_block(uint64_t addr, uint32_t size);
    void on_instruction(uint64_t addr);
    void on_interrupt(uint32_t intno);
    uint32_t on_in(uint32_t port, int size);
    void on_out(uint32_t port, int size, uint32_t value);
    bool on_write_prot(uint64_t addr, int size, int64_t value);
    bool on_checked_store(uint32_t addr, int size);
    void on_store(uint64_t addr, int size, int64_t value);
    void on_low_read(uint64_t addr, int size);
    bool on_fetch(uint64_t addr, int size);
    // An exception in a hook: the run ends as a fault here.
    void hook_failed(const std::string& what);
    // The emulator's translation buffer is filling: flush it before the next run.
    void flush_soon() {
        flush_ = true;
        deadline_ = 0;
    }

private:
    void setup();
    void loop();
    bool load_program();
    void come_back();
    void prepare_run();
    void look_at_every_store();
    bool after_run(uc_err e);
    void native(int n);
    void note_serving(uint32_t intno, uint16_t cs, uint16_t ip);
    void serve_at_stub(uint32_t intno, uint16_t ip);
    void fire_due();
    void deliver();
    bool interruptible(uint64_t next) const;
    bool shadowed(uint64_t next) const;
    void stop_here(uint32_t resume_lin);
    void idle_jump();
    void on_watch();
    void front_end_tick(uint64_t now);
    void finish();

    Config cfg_;
    Result result_;
    uc_context* saved_ = nullptr;
    std::unique_ptr<Memory> mem_;
    VirtualClock clock_;
    Schedule sched_;
    EventId limit_ev_ = -1, tick_ev_ = -1;
    std::unique_ptr<Bus> bus_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<BusyWait> busy_;
    std::unique_ptr<FetchGuard> guard_;
    std::vector<uint32_t> start_vectors_;

    // run control
    uint64_t deadline_ = 0;
    bool want_if_ = false;
    bool stopped_ = false;
    uint32_t stop_lin_ = 0;
    std::function<void()> resume_;  // runs as the loop comes back from a stop_then()
    bool ended_ = false;
    bool serving_ = false;  // inside a service: a fault is said to be at its `int`
    uint16_t serving_cs_ = 0, serving_ip_ = 0;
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
    // rest: for a lone instruction run again after a store into its block,
    // what that block counted from it on.
    struct BlockInfo {
        uint32_t size = 0;
        uint16_t icount = 0, rest = 0;
    };
    // One per address, zero until used: from calloc, so that only the pages
    // a program's code touches are ever cleared.
    std::unique_ptr<BlockInfo[], void (*)(void*)> blocks_{nullptr, &std::free};
    // Steps of on_block, inline as it is: it runs for every block.
    inline BlockInfo& block_info(uint64_t addr, uint32_t size);
    inline void take_back_stopped(uint64_t addr, const BlockInfo& bi);

    // INT 8 handler accounting: the interrupted address it returns to
    struct Watch {
        uint32_t lin;
        uint16_t sp;
        uint64_t icount, bios_icount;
    };
    std::vector<Watch> watches_;
    uint32_t watch_lin_ = 0xFFFFFFFF;

    // idle detection
    uint64_t activity_ = 0, poll_icount_ = 0;
    IdleWatch idle_;
    StoreWatch store_watch_;
    // Stores go straight to memory where they can (store_path::track_stores):
    // no write hook keeps EIP exact or watches the stores.
    bool fast_stores_ = false;
    uint64_t violations_total_ = 0;
    uint64_t unsafe_total_ = 0;

    uc_hook h_block_ = 0, h_intr_ = 0, h_in_ = 0, h_out_ = 0, h_prot_ = 0, h_bda_ = 0, h_sync_ = 0, h_fetch_ = 0,
            h_store_ = 0, h_code_ = 0;
};

}  // namespace pcsim
