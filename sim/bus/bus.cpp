#include "sim/bus/bus.h"

#include <algorithm>
#include <stdexcept>

namespace pcsim {

Bus::Bus(Cpu& cpu, Memory& mem, const Config& cfg, Result& result, Schedule& events)
    : cpu_(cpu),
      mem_(mem),
      cfg_(cfg),
      result_(result),
      events_(events),
      port_owner_(new uint8_t[0x10000]()),
      services_(256) {}

void Bus::map_ports(uint16_t first, uint16_t last, PortDevice& d) {
    auto it = std::find(port_devices_.begin(), port_devices_.end(), &d);
    if (it == port_devices_.end()) {
        if (port_devices_.size() > 0xFF) throw std::length_error("too many port devices");
        it = port_devices_.insert(port_devices_.end(), &d);
    }
    for (uint32_t p = first; p <= last; ++p) port_owner_[p] = uint8_t(it - port_devices_.begin());
}

void Bus::trap(int intno, uint16_t at, Service s) { traps_.push_back({intno, at, std::move(s)}); }

const Bus::Service* Bus::trap_at(uint32_t intno, uint16_t at) const {
    for (auto& t : traps_)
        if (uint32_t(t.intno) == intno && t.at == at) return &t.s;
    return nullptr;
}

bool Bus::through_gate(uint32_t intno, uint16_t cs, uint16_t ip) const {
    for (auto& g : gates_)
        if (uint32_t(g.intno) == intno && g.g(cs, ip)) return true;
    return false;
}

}  // namespace pcsim
