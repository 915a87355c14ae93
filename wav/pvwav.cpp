// The WAV player: command tail, header checks, the buffer ring that the
// driver drains through a far callback, and the key controls.
#include <stddef.h>
#include <stdint.h>
#include "dos/critical.h"
#include "dos/far.h"
#include "driver/pvdriver.h"
#include "wav/pvio.h"

// ---- file records, read at fixed positions ----
struct __attribute__((packed)) riff_header_t {
    uint32_t RIFF;
    uint32_t file_size;
    uint32_t WAVE;
    uint32_t fmt;
    uint32_t format_size;
};
struct __attribute__((packed)) format_header_t {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t nBitsPerSample;
};
struct __attribute__((packed)) data_header_t {
    uint32_t DATA;
    uint32_t size;
};
static_assert(sizeof(riff_header_t) == 20 && offsetof(riff_header_t, format_size) == 16);
static_assert(sizeof(format_header_t) == 16 && offsetof(format_header_t, nBitsPerSample) == 14);
static_assert(sizeof(data_header_t) == 8 && offsetof(data_header_t, size) == 4);

// ---- the record the driver gets with function 0 ----
struct __attribute__((packed)) pv_sound_struct {
    far_ptr sound_data;
    far_ptr stereo_mem;
    uint32_t sound_len;
    uint32_t vx9mem;
    uint8_t pan;
    uint16_t volume;
    uint16_t sample_rate;
    uint16_t priority;
    uint8_t data_type;
    far_ptr callback;
};
static_assert(sizeof(pv_sound_struct) == 28);
static_assert(offsetof(pv_sound_struct, stereo_mem) == 4 && offsetof(pv_sound_struct, sound_len) == 8 &&
              offsetof(pv_sound_struct, vx9mem) == 12 && offsetof(pv_sound_struct, pan) == 16 &&
              offsetof(pv_sound_struct, volume) == 17 && offsetof(pv_sound_struct, sample_rate) == 19 &&
              offsetof(pv_sound_struct, priority) == 21 && offsetof(pv_sound_struct, data_type) == 23 &&
              offsetof(pv_sound_struct, callback) == 24);

enum : uint16_t { SLOTS = 10, SLOT_BYTES = 4096 };
// callback.S uses these numbers as they are.
enum : uint8_t { SLOT_FREE = 0, SLOT_FILLED = 1, SLOT_TAKEN = 2, SLOT_PLAYING = 3 };
enum : uint8_t { TYPE_STEREO = 8, TYPE_8BIT = 1 | 4 };

static riff_header_t riff_header;
static format_header_t format_header;
static data_header_t data_header;
static pv_sound_struct pvss;
static uint8_t stbuff[2048];  // the driver's work area; never touched here

// ---- the ring, shared with the callback (callback.S) ----
// Every store to these is one byte or word. The callback finds them by
// name; it reads slot_far and buff_len through one 4-byte index.
extern "C" {
uint8_t buffs[SLOTS][SLOT_BYTES];
far_ptr slot_far[SLOTS];  // each slot's far address, set before the first voice
volatile uint32_t buff_len[SLOTS];
volatile uint8_t buff_status[SLOTS];
volatile uint16_t fill_index, dma_index, play_index;
volatile uint16_t still_playing;
volatile uint16_t frequency;
// The slot after each: one load in the callback instead of a branch.
extern const uint8_t next_of[SLOTS] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
void pv_callback();
}
static_assert(sizeof slot_far[0] == 4 && sizeof buff_len[0] == 4, "callback.S indexes both with one 4-byte step");
static volatile uint16_t user_request_stop, paused;
static volatile int16_t volume = 4095, pan = 7;
static volatile uint16_t voice;
static const far_ptr head_keys = make_far(0x40, 0x1A), tail_keys = make_far(0x40, 0x1C);
// A command tail longer than filename holds; play refuses it as unopenable.
static uint8_t name_cut;

static inline uint16_t next_slot(uint16_t i) { return i == SLOTS - 1 ? 0 : i + 1; }

// A key's driver call goes only to a voice that plays. Interrupts stay off
// from the test of still_playing until the call returns, so no reason-0
// callback can end the voice in between and leave the call going to an
// ended voice (whose number the driver may give again). The calls are
// short; the driver holds its callbacks until they return.
#define TO_VOICE(call)                    \
    do {                                  \
        asm volatile("cli" ::: "memory"); \
        if (still_playing) call;          \
        asm volatile("sti" ::: "memory"); \
    } while (0)

// ---- foreground: one key, then refill the free slots in ring order ----
// Before the first voice, and between a voice's end and the next start, a
// key changes the setting alone, and the next start applies it.
static void check_buffers(int16_t fp, uint32_t* length) {
    if (peek<uint16_t>(head_keys) != peek<uint16_t>(tail_keys)) {
        int16_t v;
        switch (mygetch()) {
        case 0:  // an extended key: its scan code follows, and is no key of ours
            mygetch();
            break;
        case 27:
            user_request_stop = 1;
            TO_VOICE(pv_stop_digital(voice));
            return;
        case 'P':
        case 'p':
            paused = !paused;
            if (paused) TO_VOICE(pv_pause_digital(voice));
            else TO_VOICE(pv_restart_digital(voice));
            break;
        case '<':
            if (pan < 15) {
                pan = pan + 1;
                TO_VOICE(pv_set_pan(voice, pan));
            }
            break;
        case '>':
            if (pan > 0) {
                pan = pan - 1;
                TO_VOICE(pv_set_pan(voice, pan));
            }
            break;
        case ',':
            v = volume - 50;
            volume = v < 0 ? 0 : v;
            TO_VOICE(pv_set_volume(voice, volume));
            break;
        case '.':
            v = volume + 50;
            volume = v > 4095 ? 4095 : v;
            TO_VOICE(pv_set_volume(voice, volume));
            break;
        }
    }
    uint16_t i;
    while (buff_status[i = fill_index] == SLOT_FREE) {
        uint32_t n = *length;
        if (n == 0) return;
        if (n > SLOT_BYTES) n = SLOT_BYTES;
        // A read that brings fewer bytes than asked (the file ends before
        // its declared size), or a DOS error, ends the data: the slot
        // carries what arrived, and nothing more is read.
        int16_t got = my_read(fp, buffs[i], uint16_t(n));
        if (got != int16_t(n)) {
            *length = 0;
            if (got <= 0) return;
            n = uint16_t(got);
        } else {
            *length -= n;
        }
        buff_len[i] = n;
        buff_status[i] = SLOT_FILLED;
        fill_index = next_slot(i);
    }
}

static void refuse(int16_t fp, const char* before, const char* name, const char* after) {
    myputs(before);
    myputs(name);
    myputs(after);
    if (fp != -1) my_close(fp);
}

// A chunk tag as the file holds it, read as one little-endian word: the
// four bytes compared at once.
constexpr uint32_t tag(const char (&t)[5]) {
    return uint8_t(t[0]) | uint8_t(t[1]) << 8 | uint32_t(uint8_t(t[2])) << 16 | uint32_t(uint8_t(t[3])) << 24;
}

static const char cant_play[] = "This player can't play ";

static void play(const char* filename, uint32_t vx9mem) {
    uint16_t type = 0;
    int16_t fp = name_cut ? int16_t(-1) : my_open(filename);
    if (fp == -1) return refuse(fp, "Can't open file ", filename, " for playback");

    my_read(fp, &riff_header, sizeof riff_header);
    if (riff_header.RIFF != tag("RIFF") || riff_header.WAVE != tag("WAVE") || riff_header.fmt != tag("fmt ")) {
        my_close(fp);
        return;
    }
    // Only the first 16 bytes of a longer format block are kept; the data
    // header follows the whole block. A block claiming more than any DOS
    // file holds moves the position past the end, where the data tag is
    // missing, instead of reading up to it.
    uint32_t format_size = riff_header.format_size;
    if (my_read(fp, &format_header, uint16_t(format_size < 16 ? format_size : 16)) < 0)
        return refuse(fp, "File ", filename, " isn't a .WAV format file");
    if (format_size > 16) my_seek(fp, format_size < 0x7FFFFFFF - 20 ? 20 + format_size : 0x7FFFFFFF);
    if (format_header.wFormatTag != 1) return refuse(fp, cant_play, filename, "");
    if (format_header.nChannels != 1) type |= TYPE_STEREO;
    if (format_header.nBitsPerSample == 8) type |= TYPE_8BIT;
    else if (format_header.nBitsPerSample != 16) return refuse(fp, "Can't play ", filename, ".  Must be 8 or 16 bits");
    // The driver takes a 16-bit rate: a faster file would play slow and low,
    // and at 0 nothing would play.
    if (format_header.nSamplesPerSec - 1 >= 0xFFFF) return refuse(fp, cant_play, filename, "");
    frequency = uint16_t(format_header.nSamplesPerSec);
    my_read(fp, &data_header, sizeof data_header);
    if (data_header.DATA != tag("data")) return refuse(fp, cant_play, filename, ".  Can't find data");
    uint32_t length = data_header.size;

    user_request_stop = 0;
    pvss.stereo_mem = to_far(stbuff);
    pvss.vx9mem = vx9mem;
    pvss.sample_rate = frequency;
    pvss.priority = 0;
    pvss.data_type = uint8_t(type);
    pvss.callback = make_far(my_ds(), uint16_t(uintptr_t(pv_callback)));
    for (uint16_t i = 0; i < SLOTS; i++) {
        buff_status[i] = SLOT_FREE;
        slot_far[i] = to_far(buffs[i]);
    }
    fill_index = 0;
    play_index = 0;
    dma_index = 0;

    // A filled slot still waiting at play_index gets a voice even when the
    // file is read to its end, so a late underrun loses nothing.
    while (!user_request_stop && (length != 0 || buff_status[play_index] == SLOT_FILLED)) {
        check_buffers(fp, &length);
        if (user_request_stop) break;  // Esc in the restart window: no new voice
        // A pause holds across a restart (and one pressed before the first
        // voice): no voice starts until P again, or Esc.
        if (paused) continue;
        uint16_t i = play_index;
        if (buff_status[i] != SLOT_FILLED) break;  // the data ended early
        buff_status[i] = SLOT_PLAYING;
        pvss.sound_data = slot_far[i];
        pvss.sound_len = buff_len[i];
        // Each voice starts with the keys' current settings.
        pvss.pan = uint8_t(pan);
        pvss.volume = uint16_t(volume);
        dma_index = next_slot(i);
        still_playing = 1;
        voice = uint16_t(pv_start_digital(to_far(&pvss)));
        if (int16_t(voice) == -1) break;
        while (still_playing) check_buffers(fp, &length);
    }
    my_close(fp);
}

// Ctrl-Break goes on: DOS's own handler would end the player while the
// driver still plays from its buffers and calls back into it. (With BREAK
// ON, DOS looks for Ctrl-Break in every file read.)
extern "C" void pv_break_ignore();
asm(".pushsection .text.pv_break_ignore, \"ax\", @progbits\n"
    ".code16\n"
    ".globl pv_break_ignore\n"
    "pv_break_ignore:\n"
    "  iretw\n"
    ".code16gcc\n"
    ".popsection\n");

// ---- entry: the name is the PSP command tail after its first character ----
int main() {
    uintptr_t psp_tail = 0x80;
    asm("" : "+r"(psp_tail));  // a plain address in our segment, not a null pointer
    volatile uint8_t* tail = reinterpret_cast<volatile uint8_t*>(psp_tail);
    // A parent program's EXEC may leave any count; a tail holds at most
    // 126 characters before its carriage return at 0FFh.
    uint16_t count = tail[0];
    if (count <= 1) return 0;
    if (count > 126) count = 126;
    tail[1 + count] = 0;
    char filename[80];
    for (uint16_t k = 0;; k++) {
        char c = char(tail[2 + k]);
        if (k == sizeof filename - 1) {
            filename[k] = 0;
            name_cut = c != 0;
            break;
        }
        filename[k] = c;
        if (c == 0) break;
    }
    my_setvect(0x23, uint16_t(uintptr_t(pv_break_ignore)));
    // Fail, not DOS's abort, which would end the player with the voice still
    // playing from its buffers: a failed read ends the data as any other.
    my_setvect(0x24, uint16_t(uintptr_t(pv_critical_fail)));
    find_driver();
    if (pv_hook == 0) {
        myputs("Couldn't find Palvoren\r\n");
        return 3;
    }
    uint32_t mem = pv_allocate_memory(8192);
    if (mem == 0) {
        myputs("Marivox card - out of memory");
        return 0;
    }
    play(filename, mem);
    pv_free_memory(mem);
    return 0;
}
