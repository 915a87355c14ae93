// A MIDI file both DOSBox suites play, so that each compares pcsim with
// DOSBox on the same bytes.
#pragma once
#include <cstdint>
#include <vector>

#include "../programs/test_pvmidi_smf.h"

// Three tracks of about 2.5 s at 96 ticks a quarter: a tempo map, notes
// with running status and a controller, a program change, pitch bends and
// channel pressure.
inline std::vector<uint8_t> multitrack_mid() {
    smf::track t0, t1, t2;
    t0.tempo(0, 500000).tempo(240, 400000).end(300);
    t1.msg(0, {0xC0, 5});
    for (int i = 0; i < 10; ++i) {
        t1.note(0, 0, uint8_t(60 + i), 100);
        t1.msg(48, {0x90, uint8_t(60 + i), 0}, true);
    }
    t1.msg(0, {0xB0, 7, 90}).end(12);
    t2.msg(24, {0xC1, 40}).note(0, 1, 48, 80);
    for (int i = 0; i < 6; ++i) t2.msg(40, {0xE1, uint8_t(i * 16), 0x40});
    t2.msg(10, {0xD1, 30}).msg(20, {0x81, 48, 64}).end(30);
    return smf::file(1, 96, {t0, t1, t2});
}
