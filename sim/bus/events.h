// Timed events: each device adds the kinds it has, each kind with at most
// one due time and a function that runs when it falls due. Ties go to the
// kind added first, so the order of events is fixed.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>

namespace pcsim {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

using EventId = int;

class Schedule {
public:
    static constexpr size_t kMaxKinds = 16;
    using Fire = std::function<void(uint64_t now_ns)>;

    Schedule() { at_.fill(kNever); }
    EventId add(Fire fire) {
        if (count_ == kMaxKinds) throw std::length_error("too many kinds of timed events");
        fire_[count_] = std::move(fire);
        return EventId(count_++);
    }
    void set(EventId e, uint64_t t_ns) { at_[size_t(e)] = t_ns; }
    void clear(EventId e) { at_[size_t(e)] = kNever; }
    uint64_t at(EventId e) const { return at_[size_t(e)]; }
    uint64_t next() const {
        uint64_t m = kNever;
        for (size_t i = 0; i < count_; ++i) m = at_[i] < m ? at_[i] : m;
        return m;
    }
    // The first event due at or before t_ns, or -1.
    EventId due(uint64_t t_ns) const {
        EventId best = -1;
        uint64_t bt = kNever;
        for (size_t i = 0; i < count_; ++i)
            if (at_[i] <= t_ns && at_[i] < bt) {
                bt = at_[i];
                best = EventId(i);
            }
        return best;
    }
    void fire(EventId e, uint64_t now_ns) { fire_[size_t(e)](now_ns); }

private:
    std::array<uint64_t, kMaxKinds> at_;
    std::array<Fire, kMaxKinds> fire_;
    size_t count_ = 0;
};

}  // namespace pcsim
