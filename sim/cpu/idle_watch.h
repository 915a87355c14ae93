// When a program only polls, the clock may jump to the next event, but
// only if that cannot change what the program sees. That holds once the
// machine comes back to a state it was in at an earlier poll: the same
// registers, the same memory, no port access, DOS call or event in
// between. From there it would only go round the same loop until
// the next event, so skipping to it gives the same run.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace pcsim {

class IdleWatch {
public:
    // The machine at one poll: its registers, the instructions run since
    // the last poll (which tells apart two polls in one block), and the
    // count of what else happened (DOS calls, ports, events).
    struct State {
        std::array<uint64_t, 17> regs{};
        uint64_t since_last = 0, activity = 0;
        bool operator==(const State&) const = default;
    };
    // What the machine does at this poll: start watching the stores (the
    // registers came round again), stop watching, or check (they came round
    // once more: the loop is idle if memory is as it was at the watch's
    // start, and the machine says so with checked()).
    enum class Step { None, Watch, Unwatch, Check };
    Step at_poll(const State& s);
    void checked(bool idle);

private:
    static constexpr size_t kPeriod = 4;  // polls in one round of the loop, at most
    std::array<State, kPeriod> recent_{};
    size_t count_ = 0;
    bool watching_ = false;
    State watch_state_{};
    size_t watch_at_ = 0;              // the poll the watch began at
    unsigned skip_ = 0, backoff_ = 0;  // after memory was seen to change under the same registers
};

}  // namespace pcsim
