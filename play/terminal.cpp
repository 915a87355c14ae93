#include "terminal.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace play {

namespace {
// Process-wide because a signal handler and atexit must reach them: the
// terminal's mode before and in raw mode, the temporaries, the hook.
struct termios g_saved, g_raw_mode;
volatile sig_atomic_t g_raw = 0;
constexpr int kSignals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT,   SIGPIPE, SIGABRT, SIGSEGV,
                            SIGBUS,  SIGFPE,    SIGILL,  SIGTRAP,   SIGSYS,  SIGUSR1, SIGUSR2,
                            SIGALRM, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGXCPU, SIGIO,   SIGPWR};

// The temporary paths, as plain buffers a handler can use.
constexpr int kTemps = 128;
char g_temp_path[kTemps][PATH_MAX];
volatile sig_atomic_t g_temp_set[kTemps] = {};
volatile sig_atomic_t g_temp_folder[kTemps] = {};
void (*volatile g_exit_hook)() = nullptr;

void remove_temp() {
    for (int pass = 0; pass < 2; ++pass)
        for (int i = kTemps - 1; i >= 0; --i) {
            if (!g_temp_set[i] || (g_temp_folder[i] != 0) != (pass == 1)) continue;
            g_temp_set[i] = 0;
            if (pass == 0) unlink(g_temp_path[i]);
            else rmdir(g_temp_path[i]);
        }
}

// The thread that makes and removes the temporaries. A signal sent to the
// process may reach another thread (the synthesizer's); cleaned up there,
// the main thread could make a file after the cleanup and before the end.
pthread_t g_main_thread;

bool is_fault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP; }

// SIG again, with its default action and unblocked (a handler runs with
// its own signal blocked).
void raise_as_default(int sig) {
    signal(sig, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
}

void on_signal(int sig) {
    // Handed on to the main thread, whose temporaries are then all made or
    // not yet begun; a fault cannot wait and is handled where it happens.
    if (!pthread_equal(pthread_self(), g_main_thread) && !is_fault(sig)) {
        pthread_kill(g_main_thread, sig);
        return;
    }
    if (auto hook = g_exit_hook) hook();
    RawTerminal::restore();
    remove_temp();
    // Die of the same signal with the default action.
    raise_as_default(sig);
}

void on_stop(int);

void catch_stop() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
}

// Stopped with the terminal as the shell wants it; raw again after SIGCONT.
void on_stop(int) {
    int saved_errno = errno;
    if (auto hook = g_exit_hook) hook();
    bool was_raw = g_raw;
    RawTerminal::restore();
    raise_as_default(SIGTSTP);
    // Continued.
    catch_stop();
    if (was_raw && tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_mode) == 0) g_raw = 1;
    errno = saved_errno;
}
}  // namespace

void install_exit_signals() {
    g_main_thread = pthread_self();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaction(s, &sa, nullptr);
    signal(SIGXFSZ, SIG_IGN);
    catch_stop();
}

ExitSignalsHeld::ExitSignalsHeld() {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : kSignals) sigaddset(&s, sig);
    sigaddset(&s, SIGTSTP);
    sigprocmask(SIG_BLOCK, &s, &old_);
}

ExitSignalsHeld::~ExitSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

int register_temp(const std::string& path, bool folder) {
    if (path.size() >= sizeof g_temp_path[0]) return -1;
    for (int i = 0; i < kTemps; ++i) {
        if (g_temp_set[i]) continue;
        std::memcpy(g_temp_path[i], path.c_str(), path.size() + 1);
        g_temp_folder[i] = folder;
        g_temp_set[i] = 1;
        return i;
    }
    return -1;
}

void clear_temp(int slot) {
    if (slot >= 0 && slot < kTemps) g_temp_set[slot] = 0;
}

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
    g_raw_mode = raw;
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
    // Raw mode reads the suspend character (Ctrl-Z) as a byte: it stops
    // pvplay as it would any terminal program, instead of reaching DOS.
    cc_t suspend = g_saved.c_cc[VSUSP];
    while ((n = read(STDIN_FILENO, buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
            if (suspend != _POSIX_VDISABLE && buf[i] == suspend) raise(SIGTSTP);
            else decode_.feed(buf[i], uint64_t(now), out);
        }
    decode_.quiet(uint64_t(now), out);
    return out;
}

}  // namespace play
