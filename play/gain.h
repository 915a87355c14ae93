// How the digital voice's volume (0..4095) and pan (0..15) become the gains
// of the left and right output channels.
//
// Volume is a linear gain, volume / 4095: 4095 plays the samples unchanged.
// Pan is a balance: pan 7, where the player starts, is the centre and passes
// both channels at unity gain, so a file at full volume and centre pan comes
// out as it went in. Moving away from the centre fades the far channel along
// a quarter cosine to silence at the end stop: pan 15 is full left, pan 0
// full right, so "<" (which raises pan) moves the sound left and ">" right.
// The centre splits the range unevenly (7 steps to the right, 8 to the left).
#pragma once
#include <algorithm>
#include <cmath>

namespace play {

constexpr unsigned kCentrePan = 7;
constexpr unsigned kMaxPan = 15;
constexpr unsigned kMaxVolume = 4095;

struct Gains {
    float left, right;
};

inline Gains voice_gains(unsigned volume, unsigned pan) {
    float v = static_cast<float>(std::min(volume, kMaxVolume)) / kMaxVolume;
    pan = std::min(pan, kMaxPan);
    // Distance from the centre, 0..1, toward the left (pan > 7) or right.
    float left = 1, right = 1;
    constexpr float kQuarter = 1.5707963f;
    if (pan > kCentrePan) {
        float d = static_cast<float>(pan - kCentrePan) / (kMaxPan - kCentrePan);
        right = std::cos(d * kQuarter);
    } else if (pan < kCentrePan) {
        float d = static_cast<float>(kCentrePan - pan) / kCentrePan;
        left = std::cos(d * kQuarter);
    }
    // cos(pi/2) is not exactly 0 in floats; the end stops are silent.
    if (right < 1e-6f) right = 0;
    if (left < 1e-6f) left = 0;
    return {v * left, v * right};
}

}  // namespace play
