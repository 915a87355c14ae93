#include "smf_track.h"

#include <algorithm>
#include <map>

#include "midi_parser.h"

namespace play {

namespace {
bool read_var(const uint8_t*& p, const uint8_t* end, uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end) return false;
        uint8_t b = *p++;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}
uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
}  // namespace

bool walk_track(const uint8_t* p, size_t n, const std::function<void(const SmfEvent&)>& f) {
    const uint8_t* end = p + n;
    uint32_t tick = 0;
    uint8_t running = 0;
    while (p < end) {
        uint32_t delta;
        if (!read_var(p, end, delta)) return false;
        tick += delta;
        if (p >= end) return false;
        SmfEvent e;
        e.tick = tick;
        uint8_t b = *p;
        if (b & 0x80) {
            ++p;
            e.status = b;
        } else {
            if (!running) return false;
            e.status = running;
        }
        if (e.status == 0xFF) {
            if (p >= end) return false;
            e.meta = *p++;
            if (!read_var(p, end, e.len) || e.len > static_cast<size_t>(end - p)) return false;
            e.data = p;
            p += e.len;
            f(e);
            if (e.meta == 0x2F) return true;
            continue;
        }
        if (e.status == 0xF0 || e.status == 0xF7) {
            if (!read_var(p, end, e.len) || e.len > static_cast<size_t>(end - p)) return false;
            e.data = p;
            p += e.len;
            f(e);
            continue;
        }
        if (e.status >= 0xF0) return false;  // no other system message belongs in a file
        running = e.status;
        e.len = midi_data_length(e.status);
        if (e.len > static_cast<size_t>(end - p)) return false;
        e.data = p;
        p += e.len;
        f(e);
    }
    return true;
}

TrackPatches scan_patches(const std::vector<uint8_t>& track) {
    TrackPatches tp;
    walk_track(track.data(), track.size(), [&](const SmfEvent& e) {
        int kind = e.status & 0xF0, ch = e.status & 0x0F;
        if (kind == 0xC0) {
            // PVMIDI sends a data byte above 127 as 127.
            std::pair<int, int> cp{ch, std::min<int>(e.data[0], 127)};
            if (std::find(tp.programs.begin(), tp.programs.end(), cp) == tp.programs.end()) tp.programs.push_back(cp);
        } else if (kind == 0x90 && ch == 9 && e.data[1] > 0) {
            tp.drums = true;
        }
    });
    return tp;
}

std::optional<SmfTimes> smf_times(const std::vector<uint8_t>& file) {
    if (file.size() < 14 || !std::equal(file.begin(), file.begin() + 4, "MThd")) return std::nullopt;
    const uint8_t* d = file.data();
    uint32_t hlen = be(d + 4, 4);
    int division = static_cast<int16_t>(be(d + 12, 2));
    size_t pos = 8 + hlen;
    std::map<uint32_t, uint32_t> tempo;  // tick -> microseconds per quarter
    std::vector<uint32_t> ons;
    uint32_t last = 0, last_sound = 0;
    while (pos + 8 <= file.size()) {
        uint32_t len = be(d + pos + 4, 4);
        size_t body = pos + 8;
        size_t take = std::min<size_t>(len, file.size() - body);
        if (std::equal(d + pos, d + pos + 4, "MTrk")) {
            walk_track(d + body, take, [&](const SmfEvent& e) {
                last = std::max(last, e.tick);
                if (e.status == 0xFF && e.meta == 0x51 && e.len >= 3) tempo[e.tick] = be(e.data, 3);
                if ((e.status & 0xF0) == 0x90 && e.data[1] > 0) ons.push_back(e.tick);
                if (e.status < 0xF0) last_sound = std::max(last_sound, e.tick);
            });
        }
        pos = body + len;
    }
    // Times as the player keeps them: whole microseconds per tick, the tempo
    // divided by the division and truncated, and the file format's 500000
    // us a quarter note (120 beats a minute) before the first tempo event.
    // A time code counts the low seven bits of its ticks a frame.
    auto per_tick = [&](uint32_t us_per_q) -> uint32_t {
        uint32_t v = division < 0 ? 1000000u / std::max(1, (-(division >> 8)) * (division & 0x7F))
                                  : us_per_q / std::max(1, division);
        return v ? v : 1;
    };
    // Ticks in rising order, the tempo map walked once for all of them.
    std::sort(ons.begin(), ons.end());
    auto next_tempo = tempo.begin();
    double us = 0;
    uint32_t at = 0, rate = per_tick(500000);
    auto seconds = [&](uint32_t tick) {
        if (division == 0) return 0.0;
        for (; next_tempo != tempo.end() && next_tempo->first < tick; ++next_tempo) {
            us += static_cast<double>(next_tempo->first - at) * rate;
            at = next_tempo->first;
            rate = per_tick(next_tempo->second);
        }
        return (us + static_cast<double>(tick - at) * rate) / 1e6;
    };
    SmfTimes st;
    for (uint32_t t : ons) st.note_ons.push_back(seconds(t));
    st.last_sound_s = seconds(std::max(last_sound, ons.empty() ? 0 : ons.back()));
    st.length_s = seconds(last);
    return st;
}

}  // namespace play
