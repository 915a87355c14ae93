// The controlling terminal in raw mode for the length of a live run: keys
// arrive one at a time without echo, Ctrl-C arrives as a byte instead of a
// signal. The previous mode comes back when the object goes, at exit(), and
// on the signals that end the process (see install_exit_signals).
#pragma once
#include <optional>
#include <string>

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

// The signals that end the process (SIGTERM, SIGHUP, SIGQUIT and the
// crashes) first put the terminal back and remove the temporary link and
// folder registered here, then end it as the signal would have.
void install_exit_signals();
void register_temp(const std::string& link, const std::string& dir);
void clear_temp();

}  // namespace play
