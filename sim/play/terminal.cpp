#include "terminal.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace play {

namespace {
// Process-wide because a signal handler and atexit must reach them.
struct termios g_saved;
volatile sig_atomic_t g_raw = 0;
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};

// The temporary link and folder, as plain buffers a handler can use.
char g_link[PATH_MAX], g_dir[PATH_MAX];
volatile sig_atomic_t g_temp = 0;

void remove_temp() {
    if (!g_temp) return;
    g_temp = 0;
    unlink(g_link);
    rmdir(g_dir);
}

void on_signal(int sig) {
    RawTerminal::restore();
    remove_temp();
    // Die of the same signal with the default action.
    signal(sig, SIG_DFL);
    raise(sig);
}
}  // namespace

void install_exit_signals() {
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaction(s, &sa, nullptr);
}

void register_temp(const std::string& link, const std::string& dir) {
    g_temp = 0;
    if (link.size() >= sizeof g_link || dir.size() >= sizeof g_dir) return;
    std::memcpy(g_link, link.c_str(), link.size() + 1);
    std::memcpy(g_dir, dir.c_str(), dir.size() + 1);
    g_temp = 1;
}

void clear_temp() { g_temp = 0; }

void RawTerminal::restore() {
    if (!g_raw) return;
    g_raw = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

RawTerminal::RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    struct termios raw = g_saved;
    // Input raw, output still cooked so the program's text keeps its lines.
    // VMIN and VTIME 0: a read returns at once, with or without a byte, so
    // the descriptor (shared with the output on a terminal) stays blocking.
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL | INLCR | ISTRIP);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    static bool registered = [] { return std::atexit(RawTerminal::restore) == 0; }();
    (void)registered;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    g_raw = 1;
    active_ = true;
}

RawTerminal::~RawTerminal() {
    if (active_) restore();
}

std::optional<unsigned char> RawTerminal::poll() {
    if (!active_) return std::nullopt;
    unsigned char c;
    if (read(STDIN_FILENO, &c, 1) == 1) return c;
    return std::nullopt;
}

}  // namespace play
