#include "mixer.h"

#include <algorithm>
#include <cmath>

namespace play {

namespace {

// std::lround, without the call into the maths library it makes for each
// of a render's samples: truncation, then the fraction (exact in a float
// below 2^23; above, the float is whole) carried half away from zero.
long round_half_away(float x) {
    long t = static_cast<long>(x);
    float r = x - static_cast<float>(t);
    return r >= 0.5f ? t + 1 : r <= -0.5f ? t - 1 : t;
}
constexpr size_t kBlock = 1024;
// The limiter's release, and the level it brings a peak above full scale
// down to (-0.1 dBFS).
constexpr float kReleaseS = 0.08f;
constexpr float kCeiling = 0.989f;
const float kReleaseStep = 1.0f - std::exp(-1.0f / (kReleaseS * kOutRate));
// A tail still this loud is heard (-60 dBFS); once it stays below for
// kQuietFrames it is over.
constexpr float kHeard = 1e-3f;
constexpr uint64_t kQuietFrames = kOutRate / 20;
constexpr uint64_t kFadeFrames = kOutRate / 100;
}  // namespace

Mixer::Mixer(Synth* synth, FrameSink sink)
    : synth_(synth), sink_(std::move(sink)), parser_([this](const MidiMessage& m) {
          if (synth_) due_.emplace_back(midi_at_, m);
      }) {}

void Mixer::pcm(uint64_t t_us, const uint8_t* data, size_t n, unsigned rate, unsigned bits, unsigned channels,
                unsigned volume, unsigned pan) {
    unsigned width = (bits == 16 ? 2 : 1) * (channels == 1 ? 1 : 2);
    uint64_t dur = rate ? static_cast<uint64_t>(n / width) * 1000000 / rate : 0;
    voice_.play(t_us > dur ? t_us - dur : 0, data, n, rate, bits, channels, volume, pan);
    advance_to(t_us);
}

void Mixer::midi(uint64_t t_us, uint8_t byte) {
    // The message takes effect at the time of the byte that completes it.
    midi_at_ = std::max(frame_of(t_us), out_);
    parser_.feed(byte);
    advance_to(t_us);
}

float Mixer::render(size_t n, bool fade_out) {
    mix_.assign(2 * n, 0.0f);
    if (synth_) {
        size_t done = 0;
        while (done < n) {
            while (!due_.empty() && due_.front().first <= out_ + done) {
                synth_->send(due_.front().second);
                due_.pop_front();
            }
            size_t k = n - done;
            if (!due_.empty()) k = std::min<uint64_t>(k, due_.front().first - (out_ + done));
            synth_->render_add(mix_.data() + 2 * done, k);
            done += k;
        }
    }
    voice_.mix_into(out_, mix_.data(), n);
    // Peaks above full scale are turned down instead of clipped. Below it
    // the gain is 1 and the samples pass unchanged.
    for (size_t f = 0; f < n; ++f) {
        float a = std::max(std::fabs(mix_[2 * f]), std::fabs(mix_[2 * f + 1]));
        if (limit_gain_ < 1) limit_gain_ = std::min(1.0f, limit_gain_ + (1.0f - limit_gain_) * kReleaseStep + 1e-7f);
        if (a * limit_gain_ > (limit_gain_ < 1 ? kCeiling : 1.0f)) limit_gain_ = kCeiling / a;
        if (limit_gain_ < 1) {
            mix_[2 * f] *= limit_gain_;
            mix_[2 * f + 1] *= limit_gain_;
            ++limited_;
        }
    }
    if (fade_out)
        for (size_t f = 0; f < n; ++f) {
            float g = 1.0f - static_cast<float>(f + 1) / static_cast<float>(n);
            mix_[2 * f] *= g;
            mix_[2 * f + 1] *= g;
        }
    pcm16_.resize(2 * n);
    float peak = 0;
    for (size_t i = 0; i < 2 * n; ++i) {
        float v = mix_[i];
        peak = std::max(peak, std::fabs(v));
        long s = round_half_away(v * 32768.0f);
        if (s > 32768 || s < -32768) ++clipped_;  // full scale itself is 32767
        pcm16_[i] = static_cast<int16_t>(std::clamp(s, -32768L, 32767L));
    }
    if (sink_) sink_(pcm16_.data(), n);
    out_ += n;
    return peak;
}

void Mixer::render_to(uint64_t frame) {
    while (out_ < frame) render(std::min<uint64_t>(kBlock, frame - out_));
}

void Mixer::advance_to(uint64_t t_us) { render_to(frame_of(t_us > kLagUs ? t_us - kLagUs : 0)); }

void Mixer::finish(unsigned max_tail_ms) {
    if (!due_.empty()) render_to(due_.back().first + 1);
    voice_.flush();
    while (!voice_.idle()) {
        uint64_t end = voice_.end_frame();
        render(end > out_ ? std::min<uint64_t>(kBlock, end - out_) : 1);
    }
    if (!synth_) return;
    // The release of the last notes and the reverb, until 50 ms in a row are
    // no longer heard; a tail cut at max_tail_ms fades out instead of clicking.
    uint64_t limit = out_ + static_cast<uint64_t>(max_tail_ms) * kOutRate / 1000;
    uint64_t quiet = 0;
    while (out_ + kFadeFrames < limit && quiet < kQuietFrames) {
        float peak = render(441);
        quiet = peak < kHeard ? quiet + 441 : 0;
    }
    if (quiet < kQuietFrames) render(kFadeFrames, true);
}

}  // namespace play
