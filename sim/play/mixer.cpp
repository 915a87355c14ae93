/*
 * Mixes digital sound and synthesized MIDI into 16-bit stereo blocks for the sink. Both inputs are
 * placed on one time line of output frames, where out_ is the first frame not yet rendered. Each
 * input call stores its data and then renders up to a fixed lag behind its time; finish() renders
 * what is left.
 */
#include "mixer.h"

#include <algorithm>
#include <cmath>

namespace play {

namespace {
constexpr size_t kBlock = 1024;
}

// The callback stamps a message with midi_at_, so midi() has to set that before it feeds the byte.
// Without a synth the messages are dropped.
Mixer::Mixer(Synth* synth, FrameSink sink)
    : synth_(synth), sink_(std::move(sink)), parser_([this](const MidiMessage& m) {
          if (synth_) due_.emplace_back(midi_at_, m);
      }) {}

void Mixer::pcm(uint64_t t_us, const uint8_t* data, size_t n, unsigned rate, unsigned bits,
                unsigned channels, unsigned volume, unsigned pan) {
    unsigned width = (bits == 16 ? 2 : 1) * (channels == 1 ? 1 : 2);
    // t_us is the end of the block, so its length is taken off to find the start: 4410 bytes of
    // 8-bit mono at 22050 Hz last 200,000 us.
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

float Mixer::render(size_t n) {
    mix_.assign(2 * n, 0.0f);
    if (synth_) {
        size_t done = 0;
        while (done < n) {
            while (!due_.empty() && due_.front().first <= out_ + done) {
                synth_->send(due_.front().second);
                due_.pop_front();
            }
            size_t k = n - done;
            // Stops short of the next message so it takes effect on its exact frame. With out_ at
            // 1000, n 1024 and a message due at 1300, 300 frames are rendered, the message is
            // sent, then 724 follow.
            if (!due_.empty()) k = std::min<uint64_t>(k, due_.front().first - (out_ + done));
            synth_->render_add(mix_.data() + 2 * done, k);
            done += k;
        }
    }
    voice_.mix_into(out_, mix_.data(), n);
    pcm16_.resize(2 * n);
    float peak = 0;
    for (size_t i = 0; i < 2 * n; ++i) {
        float v = mix_[i];
        // Taken before clipping, so the peak can exceed 1.
        peak = std::max(peak, std::fabs(v));
        long s = std::lround(v * 32767.0f);
        if (s > 32767 || s < -32768) {
            ++clipped_;
            s = std::clamp(s, -32768L, 32767L);
        }
        pcm16_[i] = static_cast<int16_t>(s);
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
    // A message due at frame F is sent only when F itself is rendered, hence the one frame more.
    if (!due_.empty()) render_to(due_.back().first + 1);
    voice_.flush();
    while (!voice_.idle()) {
        uint64_t end = voice_.end_frame();
        // A single frame keeps the loop moving when the voice has reached its end but is not idle
        // yet.
        render(end > out_ ? std::min<uint64_t>(kBlock, end - out_) : 1);
    }
    if (!synth_) return;
    // The release of the last notes, until 100 ms in a row stay below -80 dB.
    uint64_t limit = out_ + static_cast<uint64_t>(max_tail_ms) * kOutRate / 1000;
    uint64_t quiet = 0;
    while (out_ < limit && quiet < kOutRate / 10) {
        float peak = render(441);
        quiet = peak < 1e-4f ? quiet + 441 : 0;
    }
}

}  // namespace play
