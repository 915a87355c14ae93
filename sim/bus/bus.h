// The bus: what answers each I/O port, which device serves each software
// interrupt pcsim serves itself, the traps and gates devices return and
// call through, the reads of watched memory, the interrupt controller, the
// device that calls into the program, and the timed events. Devices
// register here as they are built; the CPU loop dispatches through it and
// knows no device.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/bus/cpu.h"
#include "sim/bus/events.h"
#include "sim/pcsim.h"

namespace pcsim {

class Memory;

// A device: it registers what it answers when it is built, and adds what
// it knows to the trace as the run ends.
class Device {
public:
    virtual ~Device() = default;
    virtual void at_exit(Result&) {}
};

// Answers IN and OUT on the ports it registered.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t v) = 0;
};

// The interrupt controller, as the CPU's INTR line sees it.
class InterruptController {
public:
    virtual ~InterruptController() = default;
    virtual void raise(int irq) = 0;
    // The IRQ to deliver next, or -1.
    virtual int next() const = 0;
    bool deliverable() const { return next() >= 0; }
    // The CPU takes the IRQ: it goes in service.
    virtual void acknowledge(int irq) = 0;
};

// A device that calls a routine of the program's between runs of the CPU,
// as an interrupt would (the driver double's callback), one at a time.
class Caller {
public:
    virtual ~Caller() = default;
    virtual bool calling() const = 0;       // a call is under way
    virtual bool call_waiting() const = 0;  // one is due, made while IF is set
    virtual bool call_now() const = 0;      // one is due that is made whatever IF says
    virtual void begin_call() = 0;          // the CPU continues in the routine
};

class Bus {
public:
    using Service = std::function<void()>;
    // A gate: an `int n` at cs:ip (ip is the `int`'s own address) that is
    // the gate's when it returns true.
    using Gate = std::function<bool(uint16_t cs, uint16_t ip)>;

    Bus(Cpu& cpu, Memory& mem, const Config& cfg, Result& result, Schedule& events);

    Cpu& cpu() { return cpu_; }
    Memory& mem() { return mem_; }
    const Config& cfg() const { return cfg_; }
    Result& result() { return result_; }
    Schedule& events() { return events_; }

    // --- ports: a flat table, one lookup an access ---
    void map_ports(uint16_t first, uint16_t last, PortDevice& d);
    uint8_t in(uint16_t port) {
        PortDevice* d = port_devices_[port_owner_[port]];
        return d ? d->in(port) : 0xFF;
    }
    void out(uint16_t port, uint8_t v) {
        if (PortDevice* d = port_devices_[port_owner_[port]]) d->out(port, v);
    }

    // --- software interrupts pcsim serves, by vector ---
    void serve(int vector, Service s) { services_[size_t(vector & 0xFF)] = std::move(s); }
    const Service& service(int vector) const { return services_[size_t(vector & 0xFF)]; }
    // A trap `int intno` at offset `at` of the BIOS segment; one a vector.
    void trap(int intno, uint16_t at, Service s) { traps_[size_t(intno & 0xFF)] = {at, std::move(s)}; }
    const Service* trap_at(uint32_t intno, uint16_t at) const {
        if (intno > 0xFF) return nullptr;
        const Trap& t = traps_[intno];
        return t.s && t.at == at ? &t.s : nullptr;
    }
    // One gate a vector.
    void gate(int intno, Gate g) { gates_[size_t(intno & 0xFF)] = std::move(g); }
    bool through_gate(uint32_t intno, uint16_t cs, uint16_t ip) const {
        if (intno > 0xFF) return false;
        const Gate& g = gates_[intno];
        return g && g(cs, ip);
    }

    // --- memory: reads of [lo, hi) in the first page reach `seen` ---
    void watch_reads(uint32_t lo, uint32_t hi, Service seen) {
        read_watches_.push_back({lo, hi, std::move(seen)});
        watched_lo_ = std::min(watched_lo_, lo);
        watched_hi_ = std::max(watched_hi_, hi);
    }
    void read_seen(uint64_t addr, int size) const {
        if (addr + uint64_t(size) <= watched_lo_ || addr >= watched_hi_) return;  // most reads: none watches them
        for (auto& w : read_watches_)
            if (addr + uint64_t(size) > w.lo && addr < w.hi) w.seen();
    }

    // --- interrupts, keys, calls into the program ---
    void set_interrupt_controller(InterruptController& c) { intc_ = &c; }
    InterruptController& interrupts() { return *intc_; }
    void raise_irq(int irq) { intc_->raise(irq); }
    void set_key_input(std::function<void(int key)> f) { key_input_ = std::move(f); }
    void press_key(int key) { key_input_(key); }
    void set_caller(Caller& c) { caller_ = &c; }
    Caller& caller() { return *caller_; }

    // --- devices, for the trace at the end ---
    void attach(Device& d) { devices_.push_back(&d); }
    void at_exit(Result& r) {
        for (Device* d : devices_) d->at_exit(r);
    }

private:
    struct Trap {
        uint16_t at = 0;
        Service s;
    };
    struct ReadWatch {
        uint32_t lo, hi;
        Service seen;
    };
    Cpu& cpu_;
    Memory& mem_;
    const Config& cfg_;
    Result& result_;
    Schedule& events_;
    std::unique_ptr<uint8_t[]> port_owner_;  // per port: index into port_devices_, 0 for none
    std::vector<PortDevice*> port_devices_{nullptr};
    std::vector<Service> services_;
    std::vector<Trap> traps_;
    std::vector<Gate> gates_;
    std::vector<ReadWatch> read_watches_;
    uint32_t watched_lo_ = 0xFFFFFFFF, watched_hi_ = 0;  // the span the read watches cover
    InterruptController* intc_ = nullptr;
    std::function<void(int)> key_input_;
    Caller* caller_ = nullptr;
    std::vector<Device*> devices_;
};

}  // namespace pcsim
