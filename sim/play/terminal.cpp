#include "terminal.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace play {

namespace {
// Process-wide because a signal handler and atexit must reach them.
struct termios g_saved;
volatile sig_atomic_t g_raw = 0;
int g_saved_flags = 0;
struct sigaction g_old[32];
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};

void on_signal(int sig) {
    RawTerminal::restore();
    // Die of the same signal with the default action.
    sigaction(sig, &g_old[sig], nullptr);
    signal(sig, SIG_DFL);
    raise(sig);
}
}  // namespace

void RawTerminal::restore() {
    if (!g_raw) return;
    g_raw = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    fcntl(STDIN_FILENO, F_SETFL, g_saved_flags);
}

RawTerminal::RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    g_saved_flags = fcntl(STDIN_FILENO, F_GETFL);
    struct termios raw = g_saved;
    // Input raw, output still cooked so the program's text keeps its lines.
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL | INLCR | ISTRIP);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    static bool registered = [] { return std::atexit(RawTerminal::restore) == 0; }();
    (void)registered;
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaction(s, &sa, &g_old[s]);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    fcntl(STDIN_FILENO, F_SETFL, g_saved_flags | O_NONBLOCK);
    g_raw = 1;
    active_ = true;
}

RawTerminal::~RawTerminal() {
    if (!active_) return;
    restore();
    for (int s : kSignals) sigaction(s, &g_old[s], nullptr);
}

std::optional<unsigned char> RawTerminal::poll() {
    if (!active_) return std::nullopt;
    unsigned char c;
    if (read(STDIN_FILENO, &c, 1) == 1) return c;
    return std::nullopt;
}

}  // namespace play
