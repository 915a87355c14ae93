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

namespace {

// What the tracks say of time: the tempo map, the note-ons' ticks, the
// last event's tick and the last sounding one's.
struct TrackTicks {
    std::map<uint32_t, uint32_t> tempo;  // tick -> microseconds per quarter
    std::vector<uint32_t> ons;
    uint32_t last = 0, last_sound = 0;
};

// The chunks from POS on, the tracks among them walked.
TrackTicks read_ticks(const std::vector<uint8_t>& file, size_t pos) {
    const uint8_t* d = file.data();
    TrackTicks tt;
    while (pos + 8 <= file.size()) {
        uint32_t len = be(d + pos + 4, 4);
        size_t body = pos + 8;
        size_t take = std::min<size_t>(len, file.size() - body);
        if (std::equal(d + pos, d + pos + 4, "MTrk")) {
            walk_track(d + body, take, [&](const SmfEvent& e) {
                tt.last = std::max(tt.last, e.tick);
                if (e.status == 0xFF && e.meta == 0x51 && e.len >= 3) tt.tempo[e.tick] = be(e.data, 3);
                if ((e.status & 0xF0) == 0x90 && e.data[1] > 0) tt.ons.push_back(e.tick);
                if (e.status < 0xF0) tt.last_sound = std::max(tt.last_sound, e.tick);
            });
        }
        pos = body + len;
    }
    return tt;
}

// Times as the player keeps them: whole microseconds per tick, the tempo
// divided by the division and truncated, and the file format's 500000
// us a quarter note (120 beats a minute) before the first tempo event.
// A time code counts the low seven bits of its ticks a frame. Ticks are
// asked in rising order, the tempo map walked once for all of them.
class TickClock {
public:
    TickClock(int division, const std::map<uint32_t, uint32_t>& tempo)
        : division_(division), tempo_(tempo), next_tempo_(tempo.begin()), rate_(per_tick(500000)) {}

    double seconds(uint32_t tick) {
        if (division_ == 0) return 0.0;
        for (; next_tempo_ != tempo_.end() && next_tempo_->first < tick; ++next_tempo_) {
            us_ += static_cast<double>(next_tempo_->first - at_) * rate_;
            at_ = next_tempo_->first;
            rate_ = per_tick(next_tempo_->second);
        }
        return (us_ + static_cast<double>(tick - at_) * rate_) / 1e6;
    }

private:
    uint32_t per_tick(uint32_t us_per_q) const {
        uint32_t v = division_ < 0 ? 1000000u / std::max(1, (-(division_ >> 8)) * (division_ & 0x7F))
                                   : us_per_q / std::max(1, division_);
        return v ? v : 1;
    }

    int division_;
    const std::map<uint32_t, uint32_t>& tempo_;
    std::map<uint32_t, uint32_t>::const_iterator next_tempo_;
    double us_ = 0;
    uint32_t at_ = 0;
    uint32_t rate_;
};

}  // namespace

std::optional<SmfTimes> smf_times(const std::vector<uint8_t>& file) {
    if (file.size() < 14 || !std::equal(file.begin(), file.begin() + 4, "MThd")) return std::nullopt;
    const uint8_t* d = file.data();
    uint32_t hlen = be(d + 4, 4);
    int division = static_cast<int16_t>(be(d + 12, 2));
    TrackTicks tt = read_ticks(file, 8 + hlen);
    std::sort(tt.ons.begin(), tt.ons.end());
    TickClock clock(division, tt.tempo);
    SmfTimes st;
    for (uint32_t t : tt.ons) st.note_ons.push_back(clock.seconds(t));
    st.last_sound_s = clock.seconds(std::max(tt.last_sound, tt.ons.empty() ? 0 : tt.ons.back()));
    st.length_s = clock.seconds(tt.last);
    return st;
}

}  // namespace play
