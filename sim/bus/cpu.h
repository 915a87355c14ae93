// The CPU as the devices see it: its registers and stack while a device
// serves it, the virtual time, and what a device may ask of the loop that
// runs the CPU. The CPU loop (sim/cpu/) implements it; devices include this
// and never the loop.
#pragma once
#include <unicorn/unicorn.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pcsim {

class Cpu {
public:
    virtual ~Cpu() = default;

    // --- registers (the emulator's, read and written straight) and stack ---
    // 16-bit registers are read into a wider variable: the emulator writes 2 bytes.
    uint16_t reg(int r) const {
        uint64_t v = 0;
        uc_reg_read(uc_, r, &v);
        return uint16_t(v);
    }
    void set_reg(int r, uint16_t v) {
        uint64_t x = v;
        uc_reg_write(uc_, r, &x);
    }
    uint32_t reg32(int r) const {
        uint64_t v = 0;
        uc_reg_read(uc_, r, &v);
        return uint32_t(v);
    }
    void set_reg32(int r, uint32_t v) {
        uint64_t x = v;
        uc_reg_write(uc_, r, &x);
    }
    // n 16-bit registers at once (one call into the emulator), at most 16.
    void regs(const int* ids, uint16_t* out, int n) const {
        void* at[16];
        for (int i = 0; i < n && i < 16; ++i) {
            out[i] = 0;
            at[i] = &out[i];
        }
        uc_reg_read_batch(uc_, const_cast<int*>(ids), at, n < 16 ? n : 16);
    }
    uint32_t eflags() const { return reg32(UC_X86_REG_EFLAGS); }
    void set_eflags(uint32_t f) { set_reg32(UC_X86_REG_EFLAGS, f); }
    void set_carry(bool on) { set_eflags(on ? (eflags() | 1) : (eflags() & ~1u)); }
    // Inside a service: continue at seg:off.
    void jump(uint16_t cs, uint16_t ip) {
        set_reg(UC_X86_REG_CS, cs);
        set_reg(UC_X86_REG_IP, ip);
    }
    virtual void push16(uint16_t v) = 0;
    virtual uint16_t pop16() = 0;
    // Push FLAGS, ret_cs:ret_ip, clear IF and TF and continue at the vector.
    virtual void vector_to(int n, uint16_t ret_cs, uint16_t ret_ip) = 0;
    // The whole CPU state, kept aside while a device calls into the program.
    virtual void save_state() = 0;
    virtual void restore_state() = 0;

    // --- time ---
    virtual uint64_t now_ns() const = 0;
    uint64_t now_us() const { return now_ns() / 1000; }
    virtual uint64_t instructions() const = 0;

    // --- the run ---
    virtual void end_exit(int code) = 0;
    virtual void end_fault(const std::string& text) = 0;
    virtual void end_blocked() = 0;
    // The program waits inside a service: the `int` at cs:ip is made again
    // once the clock has moved to the next event.
    virtual void wait_at(uint16_t cs, uint16_t ip) = 0;
    // The service stays busy for ns before it returns to its caller;
    // interrupts are served meanwhile. `done` runs as it returns.
    virtual void busy(uint64_t ns, std::function<void()> done = {}) = 0;
    // Timed state changed (events rescheduled, work queued): the loop looks again.
    virtual void reschedule() = 0;
    // An interrupt request may now be deliverable.
    virtual void want_interrupt() = 0;
    // Stop the run here, so that the loop delivers what is due before the
    // program goes on.
    virtual void stop_now() = 0;
    // Stop the run; `resume` runs before the next one (a call into the
    // program has come back to its trap).
    virtual void stop_then(std::function<void()> resume) = 0;
    // Something happened that the idle watch must see (a port, a service, an event).
    virtual void activity() = 0;
    // The program looked for a key and found none.
    virtual void poll() = 0;
    // A service kept the CPU busy as long as this many instructions take:
    // its work done without an instruction of the program's (never past
    // the run's limit).
    virtual void spend(uint64_t instructions) = 0;

    // --- checks ---
    virtual void record_violation(uint32_t addr, uint32_t size, std::optional<uint16_t> ip = std::nullopt) = 0;
    // Service n was asked for (a DOS one or not): listed when the machine is
    // where a PC's DOS and BIOS, not being reentrant, do not allow it; critical:
    // DOS's INT 24h handler asked for one DOS does not allow there.
    virtual void unsafe_check(int n, bool dos, bool critical) = 0;

protected:
    uc_engine* uc_ = nullptr;  // the CPU loop opens it
};

}  // namespace pcsim
