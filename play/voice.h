// The digital voice: turns the bytes the card's voice played (8-bit unsigned
// or 16-bit signed, mono or stereo, at the voice's rate) into 44.1 kHz stereo
// float frames with the voice's gains, placed on the output timeline.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace play {

constexpr unsigned kOutRate = 44100;

// Output frame index of a virtual time (microseconds).
inline uint64_t frame_of(uint64_t t_us) { return t_us * kOutRate / 1000000; }

class DigitalVoice {
public:
    // Bytes that started playing at virtual time t_us. Consecutive pieces
    // of one stream join without a seam; a piece that starts clearly after
    // the previous one ended (an underrun, a pause, a new voice) starts on
    // its own time.
    void play(uint64_t t_us, const uint8_t* data, size_t n, unsigned rate, unsigned bits, unsigned channels,
              unsigned volume, unsigned pan);
    // Scales every frame from now on (1: the samples unchanged).
    void set_gain(float g) { scale_ = g; }
    // Ends the stream: the last source frame is played out.
    void flush();

    // Adds the voice's frames for [from, from + n) into out (interleaved
    // stereo) and drops them; `from` must not go backwards.
    void mix_into(uint64_t from, float* out, size_t n);
    // First frame after everything queued.
    uint64_t end_frame() const { return start_ + queued() / 2; }
    bool idle() const { return queued() == 0; }

private:
    void emit(float l, float r);
    void restart_at(uint64_t frame);
    size_t queued() const { return queue_.size() - head_; }
    // Drops the first n queued samples; the space is taken back once it is
    // most of the buffer, so a long stream moves each sample about once.
    void drop(size_t n);

    std::vector<float> queue_;  // interleaved L R from frame start_, from index head_
    size_t head_ = 0;
    uint64_t start_ = 0;     // output frame of the first queued frame
    uint64_t consumed_ = 0;  // the mixer has taken every frame before this
    // Linear interpolation between source frames: prev_ is the source frame
    // at phase 0, phase_ the position of the next output frame after it.
    bool primed_ = false;
    float prev_l_ = 0, prev_r_ = 0, phase_ = 0;
    float gain_l_ = 1, gain_r_ = 1, scale_ = 1;
    unsigned rate_ = 0;
};

}  // namespace play
