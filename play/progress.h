// The one-line progress display on standard error: position and length of
// the file, then what the player shows (events sent, or paused, volume and
// pan). It draws only when standard error is a terminal, at most ten
// times a second, always inside the terminal's width, and steps aside for
// the program's own text.
#pragma once
#include <chrono>
#include <cstdio>
#include <string>

namespace play {

class Progress {
public:
    // to: stderr, or null for no line at all.
    explicit Progress(FILE* to = stderr);
    ~Progress() { clear(); }
    bool enabled() const { return enabled_; }
    // Redraws when the last drawing is at least kMinInterval old (or force).
    void show(double pos_s, double len_s, const std::string& state, bool force = false);
    // Removes the line, so other text can be written where it was.
    void clear();
    // Removes a line still drawn; safe in a signal handler.
    static void clear_on_signal();

    static constexpr std::chrono::milliseconds kMinInterval{100};

private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

std::string clock_text(double seconds);
// The line for a terminal `width` columns wide: the fullest form that fits
// in width - 1 columns (a line that reaches the last column may wrap).
std::string progress_text(double pos_s, double len_s, const std::string& state, int width);

}  // namespace play
