// Fuzz target: arbitrary bytes through mfread, then a whole playback run
// with a clock that is always on time. A reader error's process exit jumps
// back here; the blocks it leaves are returned as a process end would.
// Every run must end in work bounded by the input: the passes of the
// playback loop are counted against the bytes loaded.
#include <csetjmp>
#include <cstdlib>
#include "midi/reader/mfreader.h"
#include "midi/sequencer/sequencer.h"

namespace {
const uint8_t* in_data;
size_t in_size;
size_t in_pos;
std::jmp_buf exit_jump;
uint64_t passes;
uint64_t pass_limit;

int16_t fuzz_getc() { return in_pos < in_size ? in_data[in_pos++] : -1; }
[[noreturn]] void exit_hook(int code) {
    if (code != 1) std::abort();
    std::longjmp(exit_jump, 1);
}
void on_header(int16_t, int16_t, int16_t division) { mf_division = division; }
void on_error(const char* m) {
    if (!m || !*m) std::abort();
}
int16_t wait(uint32_t) { return ++passes > pass_limit ? (std::abort(), 1) : 0; }
void check(int16_t c, int16_t a, int16_t b) {
    if (c < 0 || c > 15 || a < 0 || a > 255 || b < 0 || b > 255) std::abort();
}
void chan2(int16_t c, int16_t a) { check(c, a, 0); }
void tempo(uint32_t t, int16_t) {
    if (t > 0xFFFFFF) std::abort();
}
int16_t play_start(mf_reader*) { return 0; }

void play(mf_reader* r) {
    r->Mf_getc = fuzz_getc;
    r->Mf_on_header = on_header;
    r->Mf_clock_reset = nullptr;
    r->Mf_set_tempo = tempo;
    r->Mf_wait_until = wait;
    r->Mf_timer_start = nullptr;
    r->Mf_timer_stop = nullptr;
    r->Mf_all_reset = nullptr;
    r->Mf_note_on = check;
    r->Mf_note_off = check;
    r->Mf_key_pressure = check;
    r->Mf_controller = check;
    r->Mf_pitch_bend = check;
    r->Mf_program = chan2;
    r->Mf_chan_pressure = check;
    r->Mf_play_start = play_start;
    r->Mf_play_end = nullptr;
    mfread(r);
    // Each pass that plays consumes a byte or ends a track; each such pass
    // can be followed by one that only corrects the next time.
    uint64_t bytes = 0, tracks = 0;
    for (mf_track* t = r->tracks; t; t = t->next) {
        bytes += t->length;
        ++tracks;
    }
    pass_limit = 2 * (bytes + tracks) + 2;
    for (int run = 0; run < 2; ++run) {  // a second run starts over
        passes = 0;
        run_playback(r);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    in_data = data;
    in_size = size;
    in_pos = 0;
    mf_division = 0;
    host_exit_hook = exit_hook;
    host_huge_limit = 1u << 20;
    if (setjmp(exit_jump) == 0) {
        mf_reader* r = reader_new(on_error);
        play(r);
        reader_delete(&r);
        if (host_live_blocks() != 0) std::abort();
    }
    host_free_all();
    return 0;
}
