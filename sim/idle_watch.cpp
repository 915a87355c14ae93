#include "sim/idle_watch.h"

#include <algorithm>

namespace pcsim {

bool IdleWatch::looping(const State& s, const Memory& mem) {
    size_t n = std::min(count_, kPeriod);
    bool again = std::find(recent_.begin(), recent_.begin() + n, s) != recent_.begin() + n;
    recent_[count_++ % kPeriod] = s;
    if (!again) return false;
    // The registers came round again; the memory must have too. The program
    // changes only the pages it may write (other stores are dropped) and
    // the first, through DOS and the BIOS: those are compared.
    if (snap_ok_ && snap_state_ != s && count_ - snap_at_ <= kPeriod + 1) return false;  // not its turn yet
    if (snap_ok_ && snap_state_ == s) {
        if (mem.same_program(snap_, snap_pages_)) {
            reset();
            backoff_ = 0;
            return true;
        }
        snap_ok_ = false;
        backoff_ = std::min(backoff_ * 2 + 1, 255u);
        skip_ = backoff_;
        return false;
    }
    if (skip_) { --skip_; return false; }
    mem.copy_program(snap_, snap_pages_);
    snap_state_ = s;
    snap_at_ = count_;
    snap_ok_ = true;
    return false;
}

}  // namespace pcsim
