// The card's output: the digital voice and the synthesizer summed on one
// 44.1 kHz stereo timeline that follows the simulator's virtual time, and
// handed as 16-bit frames to a sink (a WAV file, the sound device).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "midi_parser.h"
#include "synth.h"
#include "voice.h"

namespace play {

using FrameSink = std::function<void(const int16_t* frames, size_t n)>;

class Mixer {
public:
    // synth may be null (a WAV file needs none).
    Mixer(Synth* synth, FrameSink sink);

    // Bytes the voice finished playing at t_us (they started n bytes of
    // play time earlier).
    void pcm(uint64_t t_us, const uint8_t* data, size_t n, unsigned rate, unsigned bits, unsigned channels,
             unsigned volume, unsigned pan);
    // A byte reached the MIDI input at t_us.
    void midi(uint64_t t_us, uint8_t byte);
    // The simulator has reached t_us: renders what can no longer change.
    // The voice reports what it played only every few milliseconds, so the
    // output stays kLagUs behind.
    void advance_to(uint64_t t_us);
    static constexpr uint64_t kLagUs = 25000;
    // Plays out what is queued, and the synthesizer's release until it is
    // no longer heard (at most max_tail_ms, faded out when cut there).
    void finish(unsigned max_tail_ms = 3000);
    // Scales the digital voice (1: its samples unchanged).
    void set_voice_gain(float g) { voice_.set_gain(g); }

    uint64_t frames_out() const { return out_; }
    uint64_t midi_messages() const { return parser_.messages(); }
    // Samples that had to be clipped to 16 bits (the limiter keeps it 0),
    // and the frames the limiter turned down.
    uint64_t clipped() const { return clipped_; }
    uint64_t limited() const { return limited_; }

private:
    // Renders n frames, applying the MIDI messages due within (and fading
    // them out to silence); returns the peak.
    float render(size_t n, bool fade_out = false);
    void render_to(uint64_t frame);

    Synth* synth_;
    FrameSink sink_;
    DigitalVoice voice_;
    MidiParser parser_;
    uint64_t midi_at_ = 0;                              // frame of the byte being parsed
    std::deque<std::pair<uint64_t, MidiMessage>> due_;  // messages by frame
    uint64_t out_ = 0;                                  // frames rendered
    uint64_t clipped_ = 0, limited_ = 0;
    // The limiter's gain: drops at once to keep a frame inside full scale,
    // then comes back to 1 over about kReleaseS.
    float limit_gain_ = 1;
    std::vector<float> mix_;
    std::vector<int16_t> pcm16_;
};

}  // namespace play
