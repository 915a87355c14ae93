// What a terminal sends for a key, as the key a PC keyboard gives a DOS
// program: a byte for a character, and for an arrow, a function key or one
// of the editing keys the extended key (00h, then its scan code) that the
// same key makes on a PC. The xterm and VT forms are known (CSI and SS3,
// with xterm's modifier parameter, the rxvt and Linux console variants);
// any other escape sequence is dropped whole.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace play {

// A key without a character: kExtendedKey | scan code, as pcsim takes it.
constexpr int kExtendedKey = 0x100;

class TerminalKeys {
public:
    // An Esc with nothing after it for this long is the Esc key itself;
    // a terminal sends the bytes of one key together.
    static constexpr uint64_t kEscWaitMs = 40;

    // One byte typed at now_ms; the keys it completes go to out.
    void feed(unsigned char c, uint64_t now_ms, std::vector<int>& out);
    // Nothing more has come by now_ms: an Esc left alone long enough is the
    // Esc key, an unfinished sequence is dropped.
    void quiet(uint64_t now_ms, std::vector<int>& out);

private:
    enum class State { Ground, Esc, Csi, Ss3 };
    void finish(unsigned char final, std::vector<int>& out);
    State state_ = State::Ground;
    std::string params_;  // the bytes between the introducer and the final byte
    uint64_t since_ms_ = 0;
};

}  // namespace play
