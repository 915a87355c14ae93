// The one-line progress display on standard error: position and length of
// the file, and for MIDI the events sent. It draws only when standard error
// is a terminal, at most a few times a second, and steps aside for the
// program's own text.
#pragma once
#include <chrono>
#include <string>

namespace play {

class Progress {
public:
    Progress();
    ~Progress() { clear(); }
    bool enabled() const { return enabled_; }
    // Redraws when the last drawing is old enough (or force).
    void show(double pos_s, double len_s, long events, bool force = false);
    // Removes the line, so other text can be written where it was.
    void clear();

private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

std::string clock_text(double seconds);

}  // namespace play
