// PVWAV.COM start-up: the command tail, discovery, card memory, and every
// refusal of a file, each with its screen text.
#include "tests/programs/test_pvwav_util.h"
#include "tests/programs/test_readme.h"

using namespace pvwav_test;

namespace {

Wav tone(uint16_t bits = 8, uint16_t channels = 1, size_t n = 1000) {
    Wav w;
    w.bits = bits;
    w.channels = channels;
    w.data = pattern(n);
    return w;
}

// The card memory of a run was reserved once and freed with the address
// the driver gave out, after everything else.
void expect_card_freed(const pcsim::Result& r) {
    auto f19 = calls_of(r, 19), f20 = calls_of(r, 20);
    ASSERT_EQ(f19.size(), 1u);
    ASSERT_EQ(f20.size(), 1u);
    EXPECT_EQ(uint32_t(f19[0].bx) << 16 | f19[0].dx, 8192u);
    EXPECT_EQ(uint32_t(f20[0].bx) << 16 | f20[0].dx, card_address(f19[0]));
    EXPECT_EQ(r.driver_calls.front().fn, 19);
    EXPECT_EQ(last_call(r).fn, 20);
}

TEST(PvwavTail, ZeroOrOneCharacterEndsAtOnce) {
    for (const char* tail : {"", " ", "X"}) {
        Drive d;
        auto cfg = config(d, tail);
        cfg.driver_vector = 0;  // the driver would be missing: it must not even be looked for
        auto r = pcsim::run(cfg);
        expect_clean(r);
        EXPECT_EQ(r.exit_code, 0) << '"' << tail << '"';
        EXPECT_EQ(r.screen, "");
        EXPECT_TRUE(r.driver_calls.empty());
    }
}

// Blanks at the end of the tail stay in the name, as DOS gets it.
TEST(PvwavTail, TrailingBlanksStayInTheName) {
    Drive d;
    auto r = pcsim::run(config(d, " NONE.WAV  "));
    expect_clean(r);
    EXPECT_EQ(r.screen, "Can't open file NONE.WAV   for playback");
}

TEST(PvwavTail, SecondBlankBelongsToTheName) {
    // Only " T.WAV" exists: it plays when the blank reaches the open.
    Drive d;
    d.put(" T.WAV", tone().bytes());
    auto r = pcsim::run(config(d, "  T.WAV"));
    expect_clean(r);
    EXPECT_EQ(r.screen, "");
    EXPECT_EQ(r.pcm, tone().data);

    Drive d2;
    d2.put("T.WAV", tone().bytes());
    r = pcsim::run(config(d2, "  T.WAV"));
    expect_clean(r);
    EXPECT_EQ(r.screen, "Can't open file  T.WAV for playback");
    EXPECT_TRUE(calls_of(r, 0).empty());
    expect_card_freed(r);
}

// A name of 79 characters is the longest that fits; a longer one is
// refused as unopenable, shown cut to 79, even though a file with the cut
// name exists.
TEST(PvwavTail, LongNames) {
    std::string dirs;
    while (dirs.size() < 70) dirs += "ABCDEFGH\\";
    std::string name79 = dirs + std::string(79 - dirs.size() - 4, 'N') + ".WAV";
    ASSERT_EQ(name79.size(), 79u);
    std::string host = name79;
    std::replace(host.begin(), host.end(), '\\', '/');
    Drive d;
    d.put(host, tone().bytes());

    auto r = pcsim::run(config(d, " " + name79));
    expect_clean(r);
    EXPECT_EQ(r.screen, "");
    EXPECT_EQ(calls_of(r, 0).size(), 1u);
    EXPECT_EQ(r.pcm, tone().data);

    for (const std::string& extra : std::vector<std::string>{"X", "XYZ", std::string(126 - 80, 'Q')}) {
        auto r2 = pcsim::run(config(d, " " + name79 + extra));
        expect_clean(r2);
        EXPECT_EQ(r2.exit_code, 0);
        EXPECT_EQ(r2.screen, "Can't open file " + name79 + " for playback");
        EXPECT_TRUE(calls_of(r2, 0).empty());
        EXPECT_TRUE(r2.pcm.empty());
        expect_card_freed(r2);
    }
}

// A count byte beyond 126 (left by a program's EXEC, not the shell's) is
// taken as 126: the tail is cut at 0FFh, the end of the PSP, and nothing
// is stored into the program itself.
TEST(PvwavTail, CountAbove126IsTakenAs126) {
    for (int count : {127, 200, 255}) {
        SCOPED_TRACE(count);
        Drive d;
        auto cfg = config(d, " T.WAV");
        cfg.tail_count = uint8_t(count);
        auto r = pcsim::run(cfg);
        expect_clean(r);
        EXPECT_EQ(r.exit_code, 0);
        // The name runs on past the tail's carriage return, over the
        // zeros behind it, up to 0FFh.
        EXPECT_EQ(r.screen, "Can't open file T.WAV\r for playback");
        expect_card_freed(r);
    }
}

TEST(PvwavDriver, MissingDriver) {
    Drive d;
    d.put("T.WAV", tone().bytes());
    auto cfg = config(d, " T.WAV");
    cfg.driver_vector = 0;
    auto r = pcsim::run(cfg);
    expect_clean(r);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.screen, "Couldn't find Palvoren\r\n");
    EXPECT_TRUE(r.driver_calls.empty());
}

// The first vector of 0x78..0x7F that carries the signature is the entry.
TEST(PvwavDriver, FoundOnEveryVector) {
    for (int v : {0x78, 0x7C, 0x7F}) {
        Drive d;
        d.put("T.WAV", tone().bytes());
        auto cfg = config(d, " T.WAV");
        cfg.driver_vector = v;
        auto r = pcsim::run(cfg);
        expect_clean(r);
        EXPECT_EQ(r.exit_code, 0) << std::hex << v;
        EXPECT_EQ(r.pcm, tone().data) << std::hex << v;
    }
}

// With the signature on a later vector too, the first one is called; a
// signature in a vector below 0x78 is not looked at.
TEST(PvwavDriver, FirstSignedVectorWins) {
    Drive d;
    d.put("T.WAV", tone().bytes());
    auto cfg = config(d, " T.WAV");
    cfg.driver_vector = 0x7D;
    cfg.extra_signed_vectors = {0x7E};
    // Before them, segments with all of the signature but its last byte.
    cfg.near_miss_vectors = {0x78, 0x7A};
    auto r = pcsim::run(cfg);
    expect_clean(r);
    EXPECT_EQ(r.pcm, tone().data);
    ASSERT_FALSE(r.driver_calls.empty());
    for (auto& c : r.driver_calls) EXPECT_EQ(c.vector, 0x7D) << "function " << c.fn;

    cfg.driver_vector = 0;
    cfg.extra_signed_vectors = {0x77};
    r = pcsim::run(cfg);
    expect_clean(r);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.screen, "Couldn't find Palvoren\r\n");
}

// Out of card memory: play is never reached, so even a missing file says nothing.
TEST(PvwavDriver, CardOutOfMemory) {
    Drive d;
    auto cfg = config(d, " NONE.WAV");
    cfg.card_kb = 0;
    auto r = pcsim::run(cfg);
    expect_clean(r);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.screen, "Marivox card - out of memory");
    EXPECT_EQ(functions(r), std::vector<int>{19});
}

struct Refusal {
    const char* what;
    Wav wav;
    std::string screen;  // with N for the name
    int read_fault = 0;
    int critical = 0;  // the Nth read meets a disk error, answered Fail; -1: the open fails
};

std::vector<Refusal> refusals() {
    std::vector<Refusal> v;
    auto add = [&](const char* what, auto change, std::string screen, int read_fault = 0, int critical = 0) {
        Wav w = tone();
        change(w);
        v.push_back({what, w, screen, read_fault, critical});
    };
    const std::string cant = "This player can't play N";
    add(
        "RIFF tag", [](Wav& w) { w.riff = "RIFX"; }, "");
    add(
        "WAVE tag", [](Wav& w) { w.wave = "WAVX"; }, "");
    add(
        "fmt tag", [](Wav& w) { w.fmt = "fmt_"; }, "");
    add(
        "format read error", [](Wav&) {}, "File N isn't a .WAV format file", 2);
    add(
        "open fails", [](Wav&) {}, "Can't open file N for playback", 0, -1);
    add(
        "disk error in the format block", [](Wav&) {}, "File N isn't a .WAV format file", 0, 2);
    add(
        "disk error in the data header", [](Wav&) {}, cant + ".  Can't find data", 0, 3);
    add(
        "float", [](Wav& w) { w.tag = 3; }, cant);
    add(
        "extensible",
        [](Wav& w) {
            w.tag = 0xFFFE;
            w.format_size = 40;
        },
        cant);
    add(
        "12 bits", [](Wav& w) { w.bits = 12; }, "Can't play N.  Must be 8 or 16 bits");
    add(
        "24 bits", [](Wav& w) { w.bits = 24; }, "Can't play N.  Must be 8 or 16 bits");
    add(
        "14-byte format", [](Wav& w) { w.format_size = 14; }, "Can't play N.  Must be 8 or 16 bits");
    add(
        "fact chunk",
        [](Wav& w) {
            put_tag(w.between, "fact");
            put32(w.between, 4);
            put32(w.between, 1000);
        },
        cant + ".  Can't find data");
    add(
        "data tag", [](Wav& w) { w.data_tag = "DATA"; }, cant + ".  Can't find data");
    add(
        "ends after 20 bytes", [](Wav& w) { w.cut = 20; }, cant);
    add(
        "ends inside the data tag", [](Wav& w) { w.cut = 38; }, cant + ".  Can't find data");
    // A format block that claims more than the file holds: refused at once,
    // not by reading to the claimed size.
    add(
        "huge format block", [](Wav& w) { w.format_size = 0xFFFFFF00; }, cant + ".  Can't find data");
    add(
        "format block to 4 GB", [](Wav& w) { w.format_size = 0xFFFFFFFF; }, cant + ".  Can't find data");
    // Nothing would play.
    add(
        "0 Hz", [](Wav& w) { w.rate = 0; }, cant);
    // The driver takes a 16-bit rate: these would reach it wrapped.
    add(
        "65536 Hz", [](Wav& w) { w.rate = 65536; }, cant);
    add(
        "88.2 kHz", [](Wav& w) { w.rate = 88200; }, cant);
    add(
        "96 kHz", [](Wav& w) { w.rate = 96000; }, cant);
    add(
        "4 GHz", [](Wav& w) { w.rate = 0xFFFFFFFF; }, cant);
    return v;
}

// Every refusal shows its text, and the README's table lists each text and
// no other.
TEST(PvwavRefusal, EachWithItsText) {
    std::set<std::string> shown;
    for (auto& c : refusals()) {
        SCOPED_TRACE(c.what);
        Drive d;
        d.put("BAD.WAV", c.wav.bytes());
        auto cfg = config(d, " BAD.WAV");
        cfg.faults.read_n = c.read_fault;
        cfg.faults.critical_n = std::max(c.critical, 0);
        cfg.faults.open = c.critical < 0;
        auto r = pcsim::run(cfg);
        if (!c.screen.empty()) shown.insert(std::regex_replace(c.screen, std::regex("N"), "NAME"));
        expect_clean(r);
        std::string screen = c.screen;
        if (auto n = screen.find('N'); n != std::string::npos) screen.replace(n, 1, "BAD.WAV");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.screen, screen);
        EXPECT_TRUE(calls_of(r, 0).empty());
        expect_card_freed(r);
        EXPECT_LT(r.virtual_us, 1000000u);
    }
    EXPECT_EQ(readme_table_texts("What PVWAV plays", 2), shown);
}

TEST(PvwavRefusal, OpenFailure) {
    Drive d;
    auto r = pcsim::run(config(d, " NONE.WAV"));
    expect_clean(r);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.screen, "Can't open file NONE.WAV for playback");
    expect_card_freed(r);
}

// Longer format blocks are skipped whole: the data header follows them,
// with no pad byte after a block of odd length.
TEST(PvwavFormat, LongerBlocksPlay) {
    for (uint32_t size : {17u, 18u, 20u, 40u, 1000u}) {
        Drive d;
        Wav w = tone(16, 2, 5000);
        w.format_size = size;
        d.put("T.WAV", w.bytes());
        auto r = pcsim::run(config(d, " T.WAV"));
        expect_clean(r);
        EXPECT_EQ(r.screen, "") << size;
        EXPECT_EQ(r.pcm, w.data) << size;
    }
}

// The record the driver gets at function 0, field by field.
TEST(PvwavRecord, FieldByField) {
    struct Case {
        uint16_t bits, channels;
        uint32_t rate;
        uint8_t type;
        uint16_t sample_rate;
    };
    const Case cases[] = {
        {16, 1, 22050, 0, 22050}, {16, 2, 44100, 8, 44100}, {8, 1, 11025, 5, 11025},  {8, 2, 8000, 13, 8000},
        {16, 3, 32000, 8, 32000}, {8, 1, 65535, 5, 65535},  {8, 0, 11025, 13, 11025},  // every count but 1 is stereo
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels, " << c.rate);
        Drive d;
        Wav w = tone(c.bits, c.channels, 6000);
        w.rate = c.rate;
        d.put("T.WAV", w.bytes());
        auto r = pcsim::run(config(d, " T.WAV"));
        expect_clean(r);
        auto f0 = calls_of(r, 0);
        ASSERT_EQ(f0.size(), 1u);
        Record rec = record(f0[0]);
        uint16_t seg = f0[0].es;
        EXPECT_EQ(rec.data_type, c.type);
        EXPECT_EQ(rec.sample_rate, c.sample_rate);
        EXPECT_EQ(rec.pan, 7);
        EXPECT_EQ(rec.volume, 4095);
        EXPECT_EQ(rec.priority, 0);
        EXPECT_EQ(rec.vx9mem, card_address(nth_call(r, 19)));
        EXPECT_EQ(rec.sound_len, 4096u);
        // Pointers into the program's own segment, past the PSP.
        EXPECT_EQ(rec.data_seg, seg);
        EXPECT_EQ(rec.stereo_seg, seg);
        EXPECT_EQ(rec.callback_seg, seg);
        EXPECT_GE(rec.stereo_off, 0x100);
        EXPECT_LE(rec.stereo_off, 0x10000 - 2048);
        EXPECT_GE(rec.callback_off, 0x100);
        EXPECT_GE(rec.data_off, 0x100);
        EXPECT_EQ(r.pcm, w.data);
    }
}

}  // namespace

// Headers with bytes changed at random: whatever the player makes of them
// (a refusal, silence, a voice the driver refuses, a short or long play),
// it ends normally, writes nowhere else, closes the file and frees the card
// memory it took.
TEST(PvwavFormat, MangledHeadersEndCleanly) {
    Wav w;
    w.data = pattern(3000);
    const Bytes good = w.bytes();
    Drive d;
    uint32_t x = 7;
    auto next = [&x] { return x = x * 1103515245u + 12345, x >> 16; };
    for (int n = 0; n < 200; n++) {
        Bytes b = good;
        for (int k = 1 + next() % 3; k > 0; k--) b[next() % 44] = uint8_t(next());
        d.put("M.WAV", b);
        auto cfg = config(d, " M.WAV");
        cfg.keys = {{3000, 27}};
        cfg.limit_ms = 20000;
        auto r = pcsim::run(cfg);
        SCOPED_TRACE("case " + std::to_string(n));
        expect_clean(r);
        EXPECT_EQ(r.exit_code, 0);
        auto f = functions(r);
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f.front(), 19);
        EXPECT_EQ(f.back(), 20);
    }
}
