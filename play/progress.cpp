#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <csignal>

namespace play {

namespace {
volatile sig_atomic_t g_drawn = 0;

int terminal_width() {
    struct winsize ws {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}
}  // namespace

std::string clock_text(double s) {
    if (s < 0) s = 0;
    long tenths = std::lround(s * 10);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return buf;
}

std::string progress_text(double pos_s, double len_s, const std::string& state, int width) {
    size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
    std::string pos = clock_text(std::min(pos_s, len_s)), both = pos + " / " + clock_text(len_s);
    for (const std::string& line : {"  " + both + "  " + state, both + "  " + state, both + " " + state, both, pos})
        if (line.size() <= room) return line;
    return pos.substr(0, room);
}

Progress::Progress(FILE* to) : enabled_(to && isatty(fileno(to)) != 0) {}

void Progress::show(double pos_s, double len_s, const std::string& state, bool force) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // At most ten drawings a second, whatever changes: a changed state is
    // drawn at the first call after that.
    if (!force && now - last_ < kMinInterval) return;
    last_ = now;
    std::string line = "\r\033[K" + progress_text(pos_s, len_s, state, terminal_width());
    // Marked first: a signal that ends the process while the line is being
    // written must still remove it.
    drawn_ = true;
    g_drawn = 1;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void Progress::clear() {
    if (!enabled_ || !drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
    g_drawn = 0;
}

void Progress::clear_on_signal() {
    if (!g_drawn) return;
    g_drawn = 0;
    ssize_t n = write(STDERR_FILENO, "\r\033[K", 4);
    (void)n;
}

}  // namespace play
