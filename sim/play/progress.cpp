/*
 * Draws the progress line by overwriting it in place; drawn_ records whether there is a line to
 * remove.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace play {

std::string clock_text(double s) {
    if (s < 0) s = 0;
    // Rounds to tenths before splitting, so the carry reaches the minutes: 59.96 gives 600 tenths
    // and "1:00.0", not "0:60.0".
    long tenths = std::lround(s * 10);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return buf;
}

Progress::Progress() : enabled_(isatty(STDERR_FILENO) != 0) {}

void Progress::show(double pos_s, double len_s, long events, bool force) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    // Returns to the first column and erases the old text, so a shorter line leaves no remains.
    std::string line = "\r\033[K  " + clock_text(std::min(pos_s, len_s)) + " / " + clock_text(len_s);
    if (events >= 0) line += "  events " + std::to_string(events);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::clear() {
    if (!enabled_ || !drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace play
