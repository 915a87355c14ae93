/*
 * Compares each poll's state with up to four before it: a repeat starts a watch, the same state
 * again asks for the memory check, and its verdict paces the next watch.
 */
#include "sim/cpu/idle_watch.h"

#include <algorithm>

namespace pcsim {

IdleWatch::Step IdleWatch::at_poll(const State& s) {
    size_t n = std::min(count_, kPeriod);
    bool again = std::find(recent_.begin(), recent_.begin() + n, s) != recent_.begin() + n;
    recent_[count_++ % kPeriod] = s;
    if (watching_) {
        if (s == watch_state_) {
            watching_ = false;
            return Step::Check;
        }
        if (count_ - watch_at_ > kPeriod + 1) {  // it never came round: another loop
            watching_ = false;
            return Step::Unwatch;
        }
        return Step::None;
    }
    if (!again) return Step::None;
    if (skip_) {
        --skip_;
        return Step::None;
    }
    watching_ = true;
    watch_state_ = s;
    watch_at_ = count_;
    return Step::Watch;
}

void IdleWatch::checked(bool idle) {
    if (idle) {
        // Empties the history, so the next watch needs a fresh repeat.
        count_ = 0;
        backoff_ = 0;
    } else {
        // Failed checks in a row give 1, 3, 7, up to 255 repeats to let pass.
        backoff_ = std::min(backoff_ * 2 + 1, 255u);
        skip_ = backoff_;
    }
}

}  // namespace pcsim
