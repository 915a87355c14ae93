// The idle watch's stores: while it looks, every byte the program stores
// to is noted as it was before the first store, so that the loop can tell
// whether memory came round to what it was.
#pragma once
#include <unicorn/unicorn.h>
#include <cstdint>
#include <utility>
#include <vector>

#include "sim/devices/memory/memory.h"

namespace pcsim {

class StoreWatch {
public:
    // through_store_path: the stores come from store_path::watch_stores
    // (and the write-protection hook), not from a write hook.
    void begin(uc_engine* uc, const Memory& mem, bool through_store_path);
    void end(uc_engine* uc);
    bool active() const { return active_; }
    // Every byte stored to since begin() holds what it held then.
    bool unchanged() const;
    void on_store(uint64_t addr, int size);

private:
    const Memory* mem_ = nullptr;
    uc_hook hook_ = 0;
    bool active_ = false, through_store_path_ = false;
    std::vector<std::pair<uint32_t, uint8_t>> watched_;  // bytes stored to while watched, as they were
    bool overflow_ = false;
};

}  // namespace pcsim
