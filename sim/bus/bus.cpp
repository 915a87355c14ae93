/*
 * Sets up the bus's tables and enters port ranges into the one that Bus::in and Bus::out index.
 */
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
      services_(256),
      traps_(256),
      gates_(256) {}

void Bus::map_ports(uint16_t first, uint16_t last, PortDevice& d) {
    auto it = std::find(port_devices_.begin(), port_devices_.end(), &d);
    if (it == port_devices_.end()) {
        // An owner is one byte and index 0 is the null entry, so 255 devices fit.
        if (port_devices_.size() > 0xFF) throw std::length_error("too many port devices");
        it = port_devices_.insert(port_devices_.end(), &d);
    }
    // Wider than uint16_t, so a range ending at FFFFh still terminates.
    for (uint32_t p = first; p <= last; ++p) port_owner_[p] = uint8_t(it - port_devices_.begin());
}

}  // namespace pcsim
