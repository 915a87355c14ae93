// The reader record, its list, and loading a file through Mf_getc.
#include <cstdio>
#include "midi_recorder.h"

namespace midi_test {
namespace {

using reader_test = midi_fixture;

// Copies the loaded list into plain vectors so a test can compare it whole. Each byte is addressed
// afresh from the start of the block through huge_offset, so a track longer than 64K reads back in
// full. A zero-length track gives an empty entry and its data pointer is not read.
std::vector<bytes> track_bytes(const mf_reader* r) {
    std::vector<bytes> out;
    for (const mf_track* t = r->tracks; t; t = t->next) {
        bytes b(t->length);
        for (uint32_t i = 0; i < t->length; ++i) b[i] = huge_get(huge_offset(t->data, i));
        out.push_back(b);
    }
    return out;
}

// reader_delete takes the address of the caller's pointer and sets it to null, which is what lets
// the second delete find nothing to free.
TEST_F(reader_test, free_and_delete_are_safe_on_empty_and_null) {
    reader_free_tracks(nullptr);
    mf_reader* r = reader_new(nullptr);
    EXPECT_EQ(r->tracks, nullptr);
    EXPECT_EQ(r->bytes_left, 0);
    EXPECT_EQ(r->Mf_getc, nullptr);
    EXPECT_EQ(r->Mf_on_header, nullptr);
    reader_free_tracks(r);
    EXPECT_EQ(r->tracks, nullptr);
    reader_delete(&r);
    EXPECT_EQ(r, nullptr);
    reader_delete(&r);  // a second delete is harmless
    EXPECT_EQ(r, nullptr);
}

TEST_F(reader_test, append_keeps_order_and_free_returns_every_block) {
    mf_reader* r = reader_new(rec_error);
    EXPECT_EQ(r->Mf_on_error, rec_error);
    mf_track* a = make_track({1});
    mf_track* b = make_track({});  // null data: freed without a data block
    mf_track* c = make_track({3, 3});
    append_track(r, a);
    EXPECT_EQ(r->tracks, a);
    append_track(r, b);
    append_track(r, c);
    EXPECT_EQ(r->tracks, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, nullptr);
    // Six blocks: the reader record, three track records and two data blocks, since b has no data
    // of its own.
    EXPECT_EQ(host_live_blocks(), 1 + 3 + 2);
    reader_free_tracks(r);
    EXPECT_EQ(r->tracks, nullptr);
    EXPECT_EQ(host_live_blocks(), 1);
    reader_delete(&r);  // after free_tracks only the record is left
    EXPECT_EQ(host_live_blocks(), 0);
}

// With a budget of 0 the reader's own allocation fails. There is no record to hold a handler yet,
// so the message goes to the function passed in.
TEST_F(reader_test, failed_creation_reports_once_and_exits_1) {
    host_alloc_budget = 0;
    try {
        reader_new(rec_error);
        FAIL() << "reader_new returned";
    } catch (const process_exit& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(calls, std::vector<std::string>{"error Couldn't initialize midi library - out of memory\n"});

    // Emptied so the check below sees only the second call. A null handler silences the message,
    // but the exit code stays 1.
    calls.clear();
    try {
        reader_new(nullptr);
        FAIL() << "reader_new returned";
    } catch (const process_exit& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_TRUE(calls.empty());
}

// The real process exit, without the test's hook.
void print_to_stderr(const char* m) { std::fputs(m, stderr); }
// EXPECT_EXIT runs each block in a child process, so the budget of 0 set in the first does not
// starve the second. The patterns are anchored at both ends: stderr must hold the message and
// nothing else.
TEST(reader_death_test, failed_creation_ends_the_process_with_code_1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            host_alloc_budget = 0;
            reader_new(print_to_stderr);
        },
        ::testing::ExitedWithCode(1), "^Couldn't initialize midi library - out of memory\n$");
    EXPECT_EXIT(
        {
            mf_reader* r = reader_new(print_to_stderr);
            r->Mf_getc = rec_getc;
            input = text("RIFF");
            input_pos = 0;
            mfread(r);
        },
        ::testing::ExitedWithCode(1), "^Expecting MThd, corrupt midi file\\?$");
}

// One input for mfread and all it must leave: the calls recorded, the tracks in the list and how
// it ended.
struct read_case {
    const char* name;
    bytes in;
    std::vector<std::string> header;  // the header call, or none
    std::vector<bytes> tracks;        // loaded, in order
    const char* error;                // the message, or null for a normal return
};

// The 0x1A in t1 is a delta time. It has the value 26, which ends the file where a tag is due but
// is plain data inside a track.
const bytes t1 = {0x00, 0x90, 0x3C, 0x40, 0x1A, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
// No end-of-track event here: loading copies the bytes by the chunk's length and does not parse
// them.
const bytes t2 = {0x00, 0xC0, 0x05};
const char* const eof = "EOF reached, corrupt midi file";
const char* const want_mtrk = "Expecting MTrk, corrupt midi file?";
const char* const oom = "Out of memory - read_track()";
const std::vector<std::string> hdr = {"header 1 1 96"};

// Input that ends within a tag, or a 26 there, is a normal end; input that ends within a length, a
// field or track data is an error. A track cut short is not listed, while those before it stay.
// The header's track count does not limit the loading, and its division is signed: 0xE728 is
// 59176, less 65536 gives -6360.
const read_case read_cases[] = {
    {"empty input", {}, {}, {}, nullptr},
    {"header only", mthd(), hdr, {}, nullptr},
    {"cut in header tag", text("MTh"), {}, {}, nullptr},
    {"cut in header length", text("MThd") + bytes{0, 0}, {}, {}, eof},
    {"cut in header fields", text("MThd") + be32(6) + bytes{0, 1, 0}, {}, {}, eof},
    {"cut in further header bytes", mthd(8) + bytes{0}, hdr, {}, eof},
    // The count wraps past -2^31 to a huge one: the rest is header bytes.
    {"header length 0x80000000", mthd(0x80000000) + mtrk(t2), hdr, {}, eof},
    {"wrong first tag", text("RIFF") + be32(4) + text("WAVE"), {}, {}, "Expecting MThd, corrupt midi file?"},
    {"first byte 26, tracks still loaded", bytes{26} + mtrk(t1), {}, {t1}, nullptr},
    {"two tracks, count says five", mthd(6, 1, 5) + mtrk(t1) + mtrk(t2), {"header 1 5 96"}, {t1, t2}, nullptr},
    {"format 0 and 2 read alike", mthd(6, 2, 1, 0xE728) + mtrk(t2), {"header 2 1 -6360"}, {t2}, nullptr},
    {"trailing 26", mthd() + mtrk(t1) + bytes{26, 'x', 'y'}, hdr, {t1}, nullptr},
    {"26 after a matching MT", mthd() + mtrk(t1) + text("MT") + bytes{26}, hdr, {t1}, nullptr},
    {"cut-off MT", mthd() + mtrk(t1) + text("MT"), hdr, {t1}, nullptr},
    {"trailing garbage", mthd() + mtrk(t1) + text("junk"), hdr, {t1}, want_mtrk},
    {"wrong letter late in tag", mthd() + text("MTrx"), hdr, {}, want_mtrk},
    {"other chunk before tracks", mthd() + text("XFIH") + be32(2) + bytes{0, 0} + mtrk(t1), hdr, {}, want_mtrk},
    {"other chunk between tracks", mthd() + mtrk(t1) + text("XFIH") + be32(0) + mtrk(t2), hdr, {t1}, want_mtrk},
    {"zero-length tracks load empty", mthd() + mtrk({}) + mtrk(t2) + mtrk({}), hdr, {{}, t2, {}}, nullptr},
    {"length with top bit", mthd() + text("MTrk") + be32(0x80000010), hdr, {}, oom},
    {"track longer than input", mthd() + text("MTrk") + be32(20) + t1, hdr, {}, eof},
    {"cut in track length", mthd() + mtrk(t1) + text("MTrk") + bytes{0, 0, 0}, hdr, {t1}, eof},
    {"26 inside a length", mthd() + mtrk(bytes(26, 0x1A)), hdr, {bytes(26, 0x1A)}, nullptr},
};

class read_table : public midi_fixture, public ::testing::WithParamInterface<read_case> {};

// The exit arrives as an exception, so the reader can still be inspected after an error and the
// tracks loaded before it compared.
TEST_P(read_table, outcome) {
    const read_case& c = GetParam();
    input = c.in;
    mf_reader* r = new_reader();
    bool exited = false;
    try {
        mfread(r);
    } catch (const process_exit& e) {
        EXPECT_EQ(e.code, 1);
        exited = true;
    }
    EXPECT_STREQ(host_output(), "Reading MIDI file\n");
    std::vector<std::string> want = {"print Reading MIDI file"};
    want.insert(want.end(), c.header.begin(), c.header.end());
    if (c.error) want.push_back(std::string("error ") + c.error);
    EXPECT_EQ(calls, want);
    EXPECT_EQ(exited, c.error != nullptr);
    EXPECT_EQ(track_bytes(r), c.tracks);
    // Loading leaves each track rewound and not yet started: cursor on the first byte, time 0.
    for (mf_track* t = r->tracks; t; t = t->next) {
        EXPECT_EQ(t->cursor.p, t->data.p);
        EXPECT_EQ(t->next_time, 0u);
        EXPECT_EQ(t->state, TRACK_LOADED);
    }
    reader_delete(&r);
    host_free_all();  // what an error exit leaves behind, the process end returns
}

// Test names may hold only letters, digits and underscores, and must differ after the replacement:
// "cut-off MT" becomes cut_off_MT.
INSTANTIATE_TEST_SUITE_P(file, read_table, ::testing::ValuesIn(read_cases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST_F(reader_test, header_lengths_0_to_8) {
    // Below 6 the fields are still read and bytes_left goes negative; above 6
    // the extra bytes are skipped. Either way the next tag follows.
    for (uint32_t len = 0; len <= 8; ++len) {
        SCOPED_TRACE(len);
        calls.clear();
        // A length of 8 gets two filler bytes to skip; a length of 4 still has six field bytes, so
        // bytes_left ends at 4 - 6 = -2.
        input = mthd(len, 0, 1, 480) + bytes(len > 6 ? len - 6 : 0, 0xEE);
        input_pos = 0;
        mf_reader* r = new_reader();
        read_header_chunk(r);
        EXPECT_EQ(r->bytes_left, len >= 6 ? 0 : int32_t(len) - 6);
        EXPECT_EQ(calls, std::vector<std::string>{"header 0 1 480"});
        // input_pos is left where the header read stopped. Had that read taken a byte too many or
        // too few, the MTrk tag would not match here.
        input = input + mtrk(t2);
        EXPECT_EQ(read_track(r), 1);
        EXPECT_EQ(track_bytes(r), std::vector<bytes>{t2});
        reader_delete(&r);
    }
}

TEST_F(reader_test, missing_getc_is_refused_after_the_first_line) {
    // Made by reader_new directly, which leaves Mf_getc null.
    mf_reader* r = reader_new(rec_error);
    EXPECT_THROW(mfread(r), process_exit);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"print Reading MIDI file", "error mfread() called without setting Mf_getc"}));
    reader_delete(&r);
}

TEST_F(reader_test, mfread_appends_to_the_tracks_already_there) {
    mf_reader* r = new_reader();
    input = mthd() + mtrk(t1);
    mfread(r);
    input = mthd() + mtrk(t2);
    // The first read left the position at the end of the old input.
    input_pos = 0;
    mfread(r);
    EXPECT_EQ(track_bytes(r), (std::vector<bytes>{t1, t2}));
    reader_delete(&r);
}

TEST_F(reader_test, track_over_64k_loads_whole_and_reads_back_in_order) {
    // 135536 bytes, so the track crosses two 64K boundaries.
    bytes big(70000 + 0x10000);
    // Bytes 64K apart differ by 13: offsets 0, 65536 and 131072 hold 0, 13 and 26. An offset that
    // wrapped at 64K would therefore show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + (i >> 16) * 13 + (i >> 8));
    input = mthd() + mtrk(big);
    mf_reader* r = new_reader();
    mfread(r);
    ASSERT_NE(r->tracks, nullptr);
    mf_track* t = r->tracks;
    EXPECT_EQ(t->length, big.size());
    // mfread leaves the track in TRACK_LOADED, so the test starts it by hand before reading.
    t->state = TRACK_ACTIVE;
    t->consumed = 0;
    bool same = true;
    for (size_t i = 0; i < big.size() && same; ++i) same = track_getc(t) == big[i];
    EXPECT_TRUE(same);
    EXPECT_EQ(t->consumed, t->length);
    // One read past the last byte gives 0 and leaves the track ended.
    EXPECT_EQ(track_getc(t), 0);
    EXPECT_EQ(t->state, TRACK_ENDED);
    reader_delete(&r);
}

TEST_F(reader_test, readers_count_bytes_and_read_big_endian) {
    input = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0x1A};
    mf_reader* r = new_reader();
    r->bytes_left = 10;
    EXPECT_EQ(read_be32(r), 0x12345678u);
    EXPECT_EQ(read_be16(r), 0xFFFEu);
    EXPECT_EQ(checked_getc(r), 26);
    // Ten less four, two and one. The 26 came back as an ordinary byte.
    EXPECT_EQ(r->bytes_left, 3);
    // The input is used up although bytes_left still says 3: it is the end of the input that
    // raises the error, not the count.
    EXPECT_THROW(checked_getc(r), process_exit);
    EXPECT_EQ(calls.back(), "error EOF reached, corrupt midi file");
    // Tag bytes are not counted; a matching tag gives its last byte.
    input = text("MTrk");
    input_pos = 0;
    EXPECT_EQ(expect_tag(r, "MTrk"), 'k');
    // Still 3, so the failed read above was not counted either.
    EXPECT_EQ(r->bytes_left, 3);
    reader_delete(&r);
}

}  // namespace
}  // namespace midi_test
