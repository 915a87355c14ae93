// Loading a Standard MIDI File: the header chunk, then every track chunk
// copied whole into a block of its own. Nothing is interpreted here.
#include "midi/msg.h"
#include "midi/reader/mfreader.h"

namespace {
const char eof_msg[] = "EOF reached, corrupt midi file";
const char oom_msg[] = "Out of memory - read_track()";
constexpr int16_t ctrl_z = 26;

// Appends src to dst[at..] within cap bytes (terminator included); the new end.
uint16_t put_text(char* dst, uint16_t at, uint16_t cap, const char* src, uint16_t max) {
    while (max-- && *src && at + 1 < cap) dst[at++] = *src++;
    dst[at] = 0;
    return at;
}
// checked_getc's work for a whole block, with everything in registers:
// this loop carries every byte of the file. The count still to come is the
// result, above 0 when the input ended first.
__attribute__((noinline)) int32_t fill_block(mf_getc_fn get, huge_bytes p, int32_t left) {
    if (left <= 0) return left;
    huge_fill at = huge_fill_begin(p);
    do {
        int16_t c = get();
        if (c < 0) break;
        huge_fill_put(at, static_cast<uint8_t>(c));
    } while (--left > 0);
    return left;
}
}  // namespace

[[noreturn]] void reader_fail(mf_reader* reader, const char* msg) {
    if (reader->Mf_on_error) reader->Mf_on_error(msg);
    proc_exit(1);
}

int16_t expect_tag(mf_reader* reader, const char* tag) {
    int16_t c = -1;
    for (uint16_t i = 0; i < 4; ++i) {
        c = reader->Mf_getc();
        if (c < 0) return -1;
        if (c == static_cast<uint8_t>(tag[i])) continue;
        if (c == ctrl_z) return -1;
        // "Expecting " + tag + ", corrupt midi file?" is 34 characters.
        char msg[40];
        uint16_t n = put_text(msg, 0, sizeof msg, "Expecting ", 10);
        n = put_text(msg, n, sizeof msg, tag, 4);
        put_text(msg, n, sizeof msg, ", corrupt midi file?", 20);
        reader_fail(reader, msg);
    }
    return c;
}

int16_t checked_getc(mf_reader* reader) {
    int16_t c = reader->Mf_getc();
    if (c < 0) reader_fail(reader, eof_msg);
    // Wraps like the 32-bit count it is: a header length of 0x80000000 goes
    // on to a huge positive count, never to undefined behaviour.
    reader->bytes_left = static_cast<int32_t>(static_cast<uint32_t>(reader->bytes_left) - 1);
    return c;
}

uint32_t read_be32(mf_reader* reader) {
    uint32_t v = static_cast<uint8_t>(checked_getc(reader));
    v = (v << 8) | static_cast<uint8_t>(checked_getc(reader));
    v = (v << 8) | static_cast<uint8_t>(checked_getc(reader));
    return (v << 8) | static_cast<uint8_t>(checked_getc(reader));
}

uint16_t read_be16(mf_reader* reader) {
    uint16_t v = static_cast<uint8_t>(checked_getc(reader));
    return static_cast<uint16_t>((v << 8) | static_cast<uint8_t>(checked_getc(reader)));
}

int16_t read_header_chunk(mf_reader* reader) {
    if (expect_tag(reader, "MThd") == -1) return 0;
    reader->bytes_left = static_cast<int32_t>(read_be32(reader));
    int16_t format = static_cast<int16_t>(read_be16(reader));
    int16_t ntracks = static_cast<int16_t>(read_be16(reader));
    int16_t division = static_cast<int16_t>(read_be16(reader));
    if (reader->Mf_on_header) reader->Mf_on_header(format, ntracks, division);
    while (reader->bytes_left > 0) checked_getc(reader);
    return 1;
}

int16_t read_track(mf_reader* reader) {
    if (expect_tag(reader, "MTrk") == -1) return 0;
    reader->bytes_left = static_cast<int32_t>(read_be32(reader));
    auto* t = static_cast<mf_track*>(rec_alloc(sizeof(mf_track)));
    if (!t) reader_fail(reader, oom_msg);
    t->length = static_cast<uint32_t>(reader->bytes_left);
    // An empty chunk has no block: the track ends as soon as it is played.
    t->data = huge_bytes{};
    if (t->length) {
        t->data = huge_alloc(t->length);  // none for a length with its top bit set
        if (huge_is_null(t->data)) reader_fail(reader, oom_msg);
    }

    reader->bytes_left = fill_block(reader->Mf_getc, t->data, reader->bytes_left);
    if (reader->bytes_left > 0) reader_fail(reader, eof_msg);

    t->cursor = t->data;
    t->next_time = 0;
    t->state = TRACK_LOADED;
    t->next = nullptr;
    append_track(reader, t);
    return 1;
}

void mfread(mf_reader* reader) {
    msg_printf("Reading MIDI file");
    if (!reader->Mf_getc) reader_fail(reader, "mfread() called without setting Mf_getc");
    read_header_chunk(reader);  // a quiet stop at its tag still looks for tracks
    while (read_track(reader)) {}
}
