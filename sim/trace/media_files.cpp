#include "sim/trace/media_files.h"

#include <cstdio>
#include <iterator>
#include <vector>

namespace pcsim {

namespace {
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
void put32be(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}
void varlen(std::vector<uint8_t>& v, uint64_t x) {
    if (x > 0x0FFFFFFF) x = 0x0FFFFFFF;
    uint8_t b[4];
    int n = 0;
    do {
        b[n++] = uint8_t(x & 0x7F);
        x >>= 7;
    } while (x);
    while (n--) v.push_back(uint8_t(b[n] | (n ? 0x80 : 0)));
}
bool save(const std::string& path, const std::vector<uint8_t>& v) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(v.data(), 1, v.size(), f) == v.size();
    return std::fclose(f) == 0 && ok;
}
// Data bytes that follow a status byte.
int data_len(uint8_t status) {
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    case 0xF0: return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
    default: return 2;
    }
}
}  // namespace

bool write_wav(const std::string& path, const Result& r) {
    unsigned ch = r.pcm_channels ? r.pcm_channels : 1, bits = r.pcm_bits ? r.pcm_bits : 16;
    unsigned rate = r.pcm_rate ? r.pcm_rate : 22050;
    std::vector<uint8_t> v;
    uint32_t n = uint32_t(r.pcm.size());
    v.insert(v.end(), {'R', 'I', 'F', 'F'});
    put32(v, 36 + n);
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(v, 16);
    put16(v, 1);
    put16(v, ch);
    put32(v, rate);
    put32(v, rate * ch * bits / 8);
    put16(v, ch * bits / 8);
    put16(v, bits);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    put32(v, n);
    v.insert(v.end(), r.pcm.begin(), r.pcm.end());
    if (n & 1) v.push_back(0);
    return save(path, v);
}

namespace {

// The one track of a format-0 file, built from the bytes as they were sent
// to the MIDI input: one message at a time, each with its delta time.
class MidiTrack {
public:
    // The message that starts at I, kept or passed over; the index after it.
    size_t take(const std::vector<MidiByte>& midi, size_t i) {
        uint8_t b = midi[i].byte;
        if (b >= 0xF8) return i + 1;  // real-time bytes have no place in a file
        if (b == 0xF0) return take_sysex(midi, i);
        return take_message(midi, i);
    }

    // The whole file: its header, the track and its end.
    std::vector<uint8_t> file() const {
        std::vector<uint8_t> v = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xE8, 'M', 'T', 'r', 'k'};
        put32be(v, uint32_t(trk_.size() + sizeof kEnd));
        v.insert(v.end(), trk_.begin(), trk_.end());
        v.insert(v.end(), std::begin(kEnd), std::end(kEnd));
        return v;
    }

private:
    static constexpr uint8_t kEnd[] = {0x00, 0xFF, 0x2F, 0x00};

    // System exclusive, up to F7.
    size_t take_sysex(const std::vector<MidiByte>& midi, size_t i) {
        size_t j = i + 1;
        while (j < midi.size() && midi[j].byte != 0xF7 && midi[j].byte < 0x80) ++j;
        std::vector<uint8_t> body;
        for (size_t k = i + 1; k < j; ++k) body.push_back(midi[k].byte);
        if (j < midi.size() && midi[j].byte == 0xF7) {
            body.push_back(0xF7);
            ++j;
        }
        std::vector<uint8_t> event = {0xF0};
        varlen(event, body.size());
        event.insert(event.end(), body.begin(), body.end());
        put(midi[i].t_us, event);
        running_ = 0;
        return j;
    }

    // A channel message, with its status byte or under running status.
    size_t take_message(const std::vector<MidiByte>& midi, size_t i) {
        uint8_t b = midi[i].byte;
        uint64_t t = midi[i].t_us;
        std::vector<uint8_t> msg;
        int need;
        if (b & 0x80) {
            msg.push_back(b);
            running_ = b < 0xF0 ? b : 0;
            need = data_len(b);
            ++i;
        } else {
            if (!running_) return i + 1;  // data with no status to belong to
            need = data_len(running_);
        }
        while (need > 0 && i < midi.size() && midi[i].byte < 0x80) {
            msg.push_back(midi[i].byte);
            ++i;
            --need;
        }
        if (need > 0) return i;                          // cut short by the next status byte
        if (msg[0] >= 0xF0 && msg[0] != 0xF0) return i;  // system common: not kept
        put(t, msg);
        return i;
    }

    void put(uint64_t t, const std::vector<uint8_t>& event) {
        varlen(trk_, t - last_);
        trk_.insert(trk_.end(), event.begin(), event.end());
        last_ = t;
    }

    // tempo: 1000 us a quarter note
    std::vector<uint8_t> trk_ = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x03, 0xE8};
    uint64_t last_ = 0;
    uint8_t running_ = 0;
};

}  // namespace

bool write_midi(const std::string& path, const std::vector<MidiByte>& midi) {
    MidiTrack track;
    for (size_t i = 0; i < midi.size();) i = track.take(midi, i);
    return save(path, track.file());
}

}  // namespace pcsim
