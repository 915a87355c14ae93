// The controlling terminal in raw mode for the length of a live run: keys
// arrive one at a time without echo, Ctrl-C arrives as a byte instead of a
// signal. The previous mode comes back when the object goes, and also on
// the signals that end the process and at exit().
#pragma once
#include <optional>

namespace play {

class RawTerminal {
public:
    RawTerminal();  // does nothing when standard input is not a terminal
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool active() const { return active_; }
    // The next byte typed, without waiting.
    std::optional<unsigned char> poll();

    // Puts the saved mode back; safe in a signal handler, safe to repeat.
    static void restore();

private:
    bool active_ = false;
};

}  // namespace play
