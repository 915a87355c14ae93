#include "terminal.h"

#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace play {

namespace {
// Process-wide because a signal handler and atexit must reach them.
struct termios g_saved;
volatile sig_atomic_t g_raw = 0;
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};

// The temporary paths, as plain buffers a handler can use, in the order
// they are removed.
constexpr int kTemps = 6;
char g_temp_path[kTemps][PATH_MAX];
volatile sig_atomic_t g_temp_set[kTemps] = {};
void (*volatile g_exit_hook)() = nullptr;

bool is_dir(int slot) {
    return slot == int(Temp::LinkDir) || slot == int(Temp::StdinDir) || slot == int(Temp::RenderDir);
}

void remove_temp() {
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < kTemps; ++i) {
            if (!g_temp_set[i] || is_dir(i) != (pass == 1)) continue;
            g_temp_set[i] = 0;
            if (pass == 0) unlink(g_temp_path[i]);
            else rmdir(g_temp_path[i]);
        }
}

void on_signal(int sig) {
    if (auto hook = g_exit_hook) hook();
    RawTerminal::restore();
    remove_temp();
    // Die of the same signal with the default action.
    signal(sig, SIG_DFL);
    raise(sig);
}
}  // namespace

void install_exit_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaction(s, &sa, nullptr);
}

void register_temp(Temp slot, const std::string& path) {
    int i = int(slot);
    g_temp_set[i] = 0;
    if (path.size() >= sizeof g_temp_path[i]) return;
    std::memcpy(g_temp_path[i], path.c_str(), path.size() + 1);
    g_temp_set[i] = 1;
}

void clear_temp(Temp slot) { g_temp_set[int(slot)] = 0; }

void set_exit_hook(void (*hook)()) { g_exit_hook = hook; }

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

std::vector<int> RawTerminal::keys() {
    std::vector<int> out;
    if (!active_) return out;
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    unsigned char buf[64];
    ssize_t n;
    while ((n = read(STDIN_FILENO, buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i) decode_.feed(buf[i], uint64_t(now), out);
    decode_.quiet(uint64_t(now), out);
    return out;
}

}  // namespace play
