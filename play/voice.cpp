/*
 * Turns timed blocks of 8 or 16-bit PCM into one queue of interleaved stereo floats at kOutRate,
 * and adds that queue to the mixer's blocks. play() resamples by linear interpolation and holds
 * the newest input frame back until its successor or flush() arrives. start_ is the output frame
 * at the queue's head and consumed_ the end of what has been mixed; together they place late,
 * early and adjoining pieces.
 */
#include "voice.h"

#include <algorithm>

#include "gain.h"

namespace play {

namespace {
// A piece counts as the continuation of the stream when it starts within
// this many output frames of where the stream ended (the simulator's times
// are rounded to microseconds).
constexpr uint64_t kJoinFrames = 220;  // 5 ms

float sample(const uint8_t* p, unsigned bits) {
    // 8-bit samples are unsigned around 128: 0 gives -1.0, 128 gives 0.
    if (bits == 8) return (static_cast<int>(p[0]) - 128) / 128.0f;
    int16_t v = static_cast<int16_t>(p[0] | (p[1] << 8));
    return v / 32768.0f;
}
}  // namespace

void DigitalVoice::restart_at(uint64_t frame) {
    flush();
    // Output up to consumed_ has already been mixed, so a late piece starts there.
    frame = std::max(frame, consumed_);
    uint64_t end = end_frame();
    if (idle()) {
        start_ = frame;
    } else if (frame > end) {
        queue_.insert(queue_.end(), 2 * (frame - end), 0.0f);
    }
}

void DigitalVoice::play(uint64_t t_us, const uint8_t* data, size_t n, unsigned rate, unsigned bits, unsigned channels,
                        unsigned volume, unsigned pan) {
    if (rate == 0 || (bits != 8 && bits != 16) || n == 0) return;
    uint64_t at = frame_of(t_us);
    uint64_t end = std::max(end_frame(), consumed_);
    // Comes before rate_ and the gains change, as the flush inside still needs the old ones for
    // the held frame.
    if (!primed_ || rate != rate_ || at > end + kJoinFrames) restart_at(at);
    rate_ = rate;
    Gains g = voice_gains(volume, pan);
    gain_l_ = g.left * scale_;
    gain_r_ = g.right * scale_;

    unsigned width = bits / 8 * (channels == 1 ? 1 : 2);
    float step = static_cast<float>(rate) / kOutRate;
    for (size_t i = 0; i + width <= n; i += width) {
        float l = sample(data + i, bits);
        float r = channels == 1 ? l : sample(data + i + bits / 8, bits);
        if (!primed_) {
            prev_l_ = l;
            prev_r_ = r;
            phase_ = 0;
            primed_ = true;
            continue;
        }
        // At half of kOutRate step is 0.5, so each input frame yields two, at phases 0 and 0.5;
        // the remainder carries into the next call.
        while (phase_ < 1.0f) {
            emit(prev_l_ + (l - prev_l_) * phase_, prev_r_ + (r - prev_r_) * phase_);
            phase_ += step;
        }
        phase_ -= 1.0f;
        prev_l_ = l;
        prev_r_ = r;
    }
}

void DigitalVoice::flush() {
    if (!primed_) return;
    float step = static_cast<float>(rate_) / kOutRate;
    while (phase_ < 1.0f) {
        emit(prev_l_, prev_r_);
        phase_ += step;
    }
    primed_ = false;
}

void DigitalVoice::emit(float l, float r) {
    queue_.push_back(l * gain_l_);
    queue_.push_back(r * gain_r_);
}

void DigitalVoice::drop(size_t n) {
    head_ += n;
    if (head_ == queue_.size()) {
        queue_.clear();
        // Erasing only once half is spent keeps the floats moved no more than those dropped.
        head_ = 0;
    } else if (head_ >= 4096 && head_ >= queue_.size() / 2) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void DigitalVoice::mix_into(uint64_t from, float* out, size_t n) {
    consumed_ = std::max(consumed_, from + n);
    if (idle()) {
        start_ = std::max(start_, consumed_);
        return;
    }
    // Frames queued before `from` are late: they are dropped.
    if (start_ < from) {
        // With start_ 100, from 130 and 20 frames queued, all 20 go and the voice falls idle.
        size_t late = std::min<uint64_t>(from - start_, queued() / 2);
        drop(2 * late);
        start_ += late;
    }
    if (idle()) {
        start_ = consumed_;
        return;
    }
    if (start_ >= from + n) return;
    size_t off = start_ - from;
    size_t k = std::min(n - off, queued() / 2);
    const float* in = queue_.data() + head_;
    float* to = out + 2 * off;
    for (size_t i = 0; i < 2 * k; ++i) to[i] += in[i];
    drop(2 * k);
    start_ += k;
}

}  // namespace play
