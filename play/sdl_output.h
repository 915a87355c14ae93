// The sound device, through SDL2: 44.1 kHz 16-bit stereo frames queued as
// the mixer renders them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace play {

class SdlOutput {
public:
    SdlOutput();  // opens the default device; ok() tells whether it worked
    ~SdlOutput();
    SdlOutput(const SdlOutput&) = delete;
    SdlOutput& operator=(const SdlOutput&) = delete;

    bool ok() const { return dev_ != 0; }
    const std::string& error() const { return error_; }
    std::string driver() const;

    void queue(const int16_t* frames, size_t n);
    // Milliseconds of sound queued and not yet played.
    unsigned queued_ms() const;
    // Waits until the queue has played out (at most max_ms).
    void drain(unsigned max_ms);
    // Stops the sound soon: of what is queued, only the next fade_ms play
    // on, fading out to silence; the rest is dropped.
    void cut(unsigned fade_ms);

private:
    uint32_t dev_ = 0;
    bool started_ = false;
    std::string error_;
    // The frames queued last (interleaved L R), newest at the end: what the
    // device has not played yet is their tail.
    std::vector<int16_t> recent_;
};

}  // namespace play
