// The digital voice's volume and pan law, in integer arithmetic: PVSB.COM
// applies it in its copy loop and pvplay's voice takes its gains from it,
// so a volume or pan step sounds the same on both.
//
// A channel's gain is a fraction of 32768 (Q15). Volume is linear,
// volume / 4095. Pan is a balance: pan 7, where the player starts, passes
// both channels whole; away from it the far channel fades along a quarter
// cosine to silence at the end stop (15 full left, 0 full right). A sample
// s becomes (s * gain) >> 15 (arithmetic shift), so at full volume and
// centre pan every sample passes unchanged.
#pragma once
#include <stdint.h>

namespace voice_law {

constexpr uint16_t kCentrePan = 7;
constexpr uint16_t kMaxPan = 15;
constexpr uint16_t kMaxVolume = 4095;
constexpr uint32_t kUnity = 32768;

// round(32768 * cos(d * pi / 2)), d the distance from the centre toward
// the end stop (7 steps to the right, 8 to the left).
constexpr uint16_t kPanLeft[16] = {0,     7292,  14218, 20431, 25619, 29523, 31946, 32768,
                                   32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768};
constexpr uint16_t kPanRight[16] = {32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768,
                                    32138, 30274, 27246, 23170, 18205, 12540, 6393,  0};

// Gain of one channel (0 left, 1 right) for a volume and pan, both clamped.
constexpr uint32_t gain(uint16_t volume, uint16_t pan, int channel) {
    if (volume > kMaxVolume) volume = kMaxVolume;
    if (pan > kMaxPan) pan = kMaxPan;
    uint32_t p = channel == 0 ? kPanLeft[pan] : kPanRight[pan];
    return p * volume / kMaxVolume;
}

// One 16-bit sample through a gain.
constexpr int16_t apply(int16_t s, uint32_t g) { return int16_t((int32_t(s) * int32_t(g)) >> 15); }

static_assert(gain(kMaxVolume, kCentrePan, 0) == kUnity && gain(kMaxVolume, kCentrePan, 1) == kUnity,
              "full volume at the centre is unity");
static_assert(apply(-32768, kUnity) == -32768 && apply(32767, kUnity) == 32767 && apply(-1, kUnity) == -1,
              "unity passes samples unchanged");

}  // namespace voice_law
