// The controlling terminal in raw mode for the length of a live run: keys
// arrive one at a time without echo, Ctrl-C arrives as a byte instead of a
// signal. The previous mode comes back when the object goes, at exit(), and
// on the signals that end the process (see install_exit_signals).
#pragma once
#include <csignal>
#include <string>
#include <vector>

#include "terminal_keys.h"

namespace play {

class RawTerminal {
public:
    RawTerminal();  // does nothing when standard input is not a terminal
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool active() const { return active_; }
    // The keys typed since the last call, without waiting: characters as
    // bytes (Ctrl-C as 3), arrows and function keys as kExtendedKey | scan
    // code (see TerminalKeys).
    std::vector<int> keys();

    // Puts the saved mode back; safe in a signal handler, safe to repeat.
    static void restore();

private:
    bool active_ = false;
    TerminalKeys decode_;
};

// The signals that end the process (every one whose default is to end it:
// SIGTERM, SIGHUP, SIGINT until catch_interrupt takes it, SIGPIPE, the
// crashes, the timers and the user signals) first run the hook set here
// (it ends the progress line), put the terminal back and remove the
// temporary files and folders registered here, then end it as the signal
// would have. SIGXFSZ is ignored, so a file grown past its limit is a
// failed write. SIGTSTP (Ctrl-Z, which raw mode reads as a key) puts the
// terminal back while the process is stopped and raw mode back after.
void install_exit_signals();

// The signals above held off while a temporary is made and registered, so
// that none can end the process between the two.
class ExitSignalsHeld {
public:
    ExitSignalsHeld();
    ~ExitSignalsHeld();
    ExitSignalsHeld(const ExitSignalsHeld&) = delete;
    ExitSignalsHeld& operator=(const ExitSignalsHeld&) = delete;

private:
    sigset_t old_;
};

// A temporary path a signal removes (files first, then the folders); -1
// when every slot is taken.
int register_temp(const std::string& path, bool folder);
void clear_temp(int slot);
// Must be safe in a signal handler (write(2) only).
void set_exit_hook(void (*hook)());

}  // namespace play
