// How the digital voice's volume (0..4095) and pan (0..15) become the gains
// of the left and right output channels: the law PVSB.COM applies in its
// copy loop (driver/voice_law.h), taken here as floats, so a step sounds
// the same through pvplay and through the card. 4095 at pan 7, where the
// player starts, is exactly 1 on both sides; pan 15 is full left, pan 0
// full right, so "<" (which raises pan) moves the sound left and ">" right.
#pragma once
#include "driver/voice_law.h"

namespace play {

constexpr unsigned kCentrePan = voice_law::kCentrePan;
constexpr unsigned kMaxPan = voice_law::kMaxPan;
constexpr unsigned kMaxVolume = voice_law::kMaxVolume;

struct Gains {
    float left, right;
};

inline Gains voice_gains(unsigned volume, unsigned pan) {
    auto v = static_cast<uint16_t>(volume > kMaxVolume ? kMaxVolume : volume);
    auto p = static_cast<uint16_t>(pan > kMaxPan ? kMaxPan : pan);
    constexpr float kUnity = voice_law::kUnity;
    return {voice_law::gain(v, p, 0) / kUnity, voice_law::gain(v, p, 1) / kUnity};
}

}  // namespace play
