#include "sim/cpu/store_watch.h"

#include "sim/emulator/store_path.h"

namespace pcsim {

namespace {
void hook_watch(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* u) {
    static_cast<StoreWatch*>(u)->on_store(addr, size);
}
void store_seen(void* u, uint32_t addr, int size) { static_cast<StoreWatch*>(u)->on_store(addr, size); }
}  // namespace

void StoreWatch::begin(uc_engine* uc, const Memory& mem, bool through_store_path) {
    mem_ = &mem;
    watched_.clear();
    overflow_ = false;
    active_ = true;
    through_store_path_ = through_store_path;
    if (through_store_path) store_path::watch_stores(store_seen, this);
    else uc_hook_add(uc, &hook_, UC_HOOK_MEM_WRITE, (void*)hook_watch, this, 1, 0);
}

void StoreWatch::end(uc_engine* uc) {
    if (!active_) return;
    active_ = false;
    if (through_store_path_) store_path::watch_stores(nullptr, nullptr);
    if (hook_) uc_hook_del(uc, hook_);
    hook_ = 0;
}

bool StoreWatch::unchanged() const {
    bool same = !overflow_;
    for (auto [at, was] : watched_) same = same && mem_->rd8(at) == was;
    return same;
}

// A store while the idle watch looks: the bytes it is about to change, as
// they were before the first store to them.
void StoreWatch::on_store(uint64_t addr, int size) {
    constexpr size_t kMaxWatched = 256;  // a round that stores more is not idle
    for (int i = 0; i < size; ++i) {
        uint32_t at = uint32_t(addr) + uint32_t(i);
        if (at >= kMemSize) {
            overflow_ = true;
            return;
        }
        bool seen = false;
        for (auto& w : watched_) seen = seen || w.first == at;
        if (seen) continue;
        if (watched_.size() >= kMaxWatched) {
            overflow_ = true;
            return;
        }
        watched_.push_back({at, mem_->rd8(at)});
    }
}

}  // namespace pcsim
