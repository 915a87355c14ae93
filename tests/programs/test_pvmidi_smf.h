// A small Standard MIDI File writer for the PVMIDI.COM tests and benchmark.
// Each track remembers what the player must send for it, so a test can
// compare the bytes at the driver with the file without parsing it again.
#pragma once
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace smf {

inline void put_vlq(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n > 1) out.push_back(tmp[--n] | 0x80);
    out.push_back(tmp[0]);
}

inline void put_be(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) out.push_back(uint8_t(v >> (8 * i)));
}

// One event the player is expected to act on.
struct expected_event {
    uint32_t time;               // absolute tick
    int track, order;            // for the order of one tick
    std::vector<uint8_t> bytes;  // what reaches the driver; empty for a tempo
    uint32_t tempo = 0;          // a tempo event's value
    bool is_tempo = false;
};

struct track {
    std::vector<uint8_t> data;
    std::vector<expected_event> events;
    uint32_t now = 0;
    uint8_t last_status = 0;

    // A channel message; with running status the status byte is left out
    // of the file (it still reaches the driver).
    track& msg(uint32_t delta, std::initializer_list<uint8_t> bytes, bool running = false) {
        now += delta;
        put_vlq(data, delta);
        auto it = bytes.begin();
        if (!running) data.push_back(*it);
        data.insert(data.end(), it + 1, bytes.end());
        last_status = *it;
        events.push_back({now, 0, int(events.size()), std::vector<uint8_t>(bytes), 0, false});
        return *this;
    }
    track& note(uint32_t delta, uint8_t chan, uint8_t key, uint8_t vel) {
        return msg(delta, {uint8_t(0x90 | chan), key, vel});
    }
    track& tempo(uint32_t delta, uint32_t us) {
        now += delta;
        put_vlq(data, delta);
        data.insert(data.end(), {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
        expected_event e{now, 0, int(events.size()), {}, us, true};
        events.push_back(e);
        return *this;
    }
    // Bytes as the file holds them (a status byte or not, meta, sysex),
    // after a delta, and what reaches the driver for them (none for an
    // event that is skipped).
    track& raw(uint32_t delta, std::initializer_list<uint8_t> in_file, std::initializer_list<uint8_t> sent = {}) {
        now += delta;
        put_vlq(data, delta);
        data.insert(data.end(), in_file);
        if (sent.size()) events.push_back({now, 0, int(events.size()), std::vector<uint8_t>(sent), 0, false});
        return *this;
    }
    track& end(uint32_t delta = 0) {
        now += delta;
        put_vlq(data, delta);
        data.insert(data.end(), {0xFF, 0x2F, 0x00});
        return *this;
    }
};

inline std::vector<uint8_t> file(uint16_t format, int16_t division, const std::vector<track>& tracks) {
    std::vector<uint8_t> out{'M', 'T', 'h', 'd'};
    put_be(out, 6, 4);
    put_be(out, format, 2);
    put_be(out, uint16_t(tracks.size()), 2);
    put_be(out, uint16_t(division), 2);
    for (const auto& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be(out, uint32_t(t.data.size()), 4);
        out.insert(out.end(), t.data.begin(), t.data.end());
    }
    return out;
}

// Every event of every track in the order the player emits them: by tick,
// then track by track in file order, then in file order within a track.
inline std::vector<expected_event> merged(const std::vector<track>& tracks) {
    std::vector<expected_event> all;
    for (size_t i = 0; i < tracks.size(); i++)
        for (auto e : tracks[i].events) {
            e.track = int(i);
            all.push_back(e);
        }
    std::stable_sort(all.begin(), all.end(), [](const expected_event& a, const expected_event& b) {
        if (a.time != b.time) return a.time < b.time;
        if (a.track != b.track) return a.track < b.track;
        return a.order < b.order;
    });
    return all;
}

// The player's tempo arithmetic, the same as the program's: microseconds
// per tick from a tempo and the header's division; 0 = keep the old value.
inline uint32_t us_per_tick(uint32_t tempo, int16_t division) {
    uint32_t per;
    if (division > 0) {
        per = tempo / uint32_t(division);
    } else {
        unsigned fps = unsigned(-int(int8_t(uint16_t(division) >> 8)));
        unsigned ticks = uint16_t(division) & 0x7F;
        if (fps * ticks == 0) return 0;
        per = 1000000u / (fps * ticks);
    }
    return per ? per : 1;
}

// For each merged event, the number of the timer interrupt (1 = the first
// after the timer was started; 0 = before any) after which it is due: the
// first at which the tick count reaches its time.
inline std::vector<uint32_t> due_interrupts(const std::vector<expected_event>& evs, int16_t division) {
    std::vector<uint32_t> due(evs.size());
    // 4800 when the file gives no time base; else 120 beats a minute until
    // the first tempo event, or the time code's.
    uint32_t per = 4800;
    if (division != 0) {
        uint32_t p = us_per_tick(division < 0 ? 0 : 500000, division);
        if (p) per = p;
    }
    uint64_t acc = 0, ticks = 0;
    uint32_t k = 0;
    size_t i = 0;
    while (i < evs.size()) {
        while (i < evs.size() && evs[i].time <= ticks) {
            due[i] = k;
            if (evs[i].is_tempo) {
                uint32_t p = us_per_tick(evs[i].tempo, division);
                if (p) per = p;
            }
            i++;
        }
        k++;
        acc += 8334;
        if (acc > per) {
            ticks += acc / per;
            acc %= per;
        }
    }
    return due;
}

// The 288 bytes of the all-channel reset.
inline std::vector<uint8_t> reset_bytes() {
    std::vector<uint8_t> out;
    static const uint8_t c[6][2] = {{120, 0}, {121, 0}, {100, 0}, {101, 0}, {6, 2}, {38, 0}};
    for (int ch = 0; ch < 16; ch++)
        for (auto& p : c) out.insert(out.end(), {uint8_t(0xB0 | ch), p[0], p[1]});
    return out;
}

}  // namespace smf
