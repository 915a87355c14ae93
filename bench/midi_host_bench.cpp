// Host speed of the MIDI reader and sequencer on a large generated file:
// bytes loaded per second through mfread, events dispatched per second.
#include <chrono>
#include <cstdio>
#include <vector>
#include "midi/reader/mfreader.h"
#include "midi/sequencer/sequencer.h"

namespace {
// make_file fills this once. Every round then reads it through mem_getc, with pos as the shared
// read position.
std::vector<uint8_t> file;
size_t pos;
uint64_t events;

// Bytes come back as 0 to 255, so a data byte of 0xFF stays distinct from the -1 that marks the
// end.
int16_t mem_getc() { return pos < file.size() ? file[pos++] : -1; }
// Returns at once, so the playback time holds no waiting for the file's own tempo.
int16_t wait(uint32_t) { return 0; }
void ev3(int16_t, int16_t, int16_t) { ++events; }
void ev2(int16_t, int16_t) { ++events; }
void tempo(uint32_t, int16_t) { ++events; }

void put32(std::vector<uint8_t>& v, uint32_t x) {
    // Most significant byte first, as MIDI chunk lengths are stored.
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

// 16 tracks of notes with running status, controllers, a pitch bend, an
// occasional sysex and tempo event; deltas of one and two bytes.
void make_file(size_t track_bytes) {
    // Format 1, 16 tracks, 0x01E0 = 480 ticks to the quarter note.
    file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 16, 0x01, 0xE0};
    for (int t = 0; t < 16; ++t) {
        std::vector<uint8_t> d;
        uint32_t i = 0;
        // The size is tested only between groups, and the longest group is 8 bytes, so a track may
        // pass track_bytes by up to 7.
        while (d.size() < track_bytes) {
            ++i;
            // Every seventh delta is the two-byte 0x81 0x10, which is 1 * 128 + 16 = 144 ticks;
            // the others are 0.
            d.push_back(i % 7 == 0 ? 0x81 : 0x00);
            if (i % 7 == 0) d.push_back(0x10);
            switch (i % 16) {
            case 0: d.insert(d.end(), {uint8_t(0xB0 | t), 7, 100}); break;
            case 5: d.insert(d.end(), {uint8_t(0xE0 | t), 0, 0x40}); break;
            case 9: d.insert(d.end(), {0xF0, 3, 0x7E, 0x7F, 0xF7}); break;
            // 0x07A120 is 500000 microseconds per quarter note, 120 beats a minute.
            case 13: d.insert(d.end(), {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}); break;
            default:
                // The first note carries its own status byte, so the shortened second one is valid
                // whatever event came before. Even i gives velocity 0, a note-off by MIDI
                // convention.
                d.insert(d.end(), {uint8_t(0x90 | t), uint8_t(40 + i % 40), uint8_t(i % 2 ? 64 : 0)});
                d.push_back(0);
                d.insert(d.end(), {uint8_t(40 + (i + 3) % 40), 80});  // running status
            }
        }
        // Added before the length is taken, since the chunk length includes the end-of-track
        // event.
        d.insert(d.end(), {0x00, 0xFF, 0x2F, 0x00});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        put32(file, uint32_t(d.size()));
        file.insert(file.end(), d.begin(), d.end());
    }
}

mf_reader* new_reader() {
    mf_reader* r = reader_new(nullptr);
    r->Mf_getc = mem_getc;
    r->Mf_on_header = nullptr;
    r->Mf_clock_reset = nullptr;
    r->Mf_set_tempo = tempo;
    r->Mf_wait_until = wait;
    r->Mf_timer_start = nullptr;
    r->Mf_timer_stop = nullptr;
    r->Mf_all_reset = nullptr;
    r->Mf_note_on = r->Mf_note_off = r->Mf_key_pressure = r->Mf_controller = ev3;
    r->Mf_pitch_bend = r->Mf_chan_pressure = ev3;
    r->Mf_program = ev2;
    r->Mf_play_start = nullptr;
    r->Mf_play_end = nullptr;
    return r;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main() {
    make_file(1 << 20);  // 16 MB
    double best_load = 1e9, best_play = 1e9;
    uint64_t played = 0;
    for (int rep = 0; rep < 5; ++rep) {
        mf_reader* r = new_reader();
        // Nothing else rewinds pos; without this a later round would read on from where the last
        // one stopped.
        pos = 0;
        auto t0 = std::chrono::steady_clock::now();
        mfread(r);
        best_load = std::min(best_load, seconds_since(t0));
        // Cleared after the load, so the count covers run_playback alone.
        events = 0;
        t0 = std::chrono::steady_clock::now();
        run_playback(r);
        best_play = std::min(best_play, seconds_since(t0));
        played = events;
        reader_delete(&r);
    }
    std::printf("file: %zu bytes, 16 tracks, %llu events\n", file.size(), (unsigned long long)played);
    std::printf("mfread: %.1f MB/s (%.0f bytes/s), best of 5\n", file.size() / best_load / 1e6,
                file.size() / best_load);
    std::printf("playback: %.1f M events/s (%.0f events/s), best of 5\n", played / best_play / 1e6, played / best_play);
    return 0;
}
