// Shared pieces of the PVWAV.COM program tests: WAV files built from their
// header fields, one run in pcsim in a folder of its own, and readers for
// what the driver double recorded.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "sim/pcsim.h"
#include "tests/programs/test_unsafe_calls.h"

namespace pvwav_test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void put_tag(Bytes& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// A RIFF WAVE file as the player reads it. Every header field can be set
// on its own, so one description serves good files and broken ones.
struct Wav {
    const char* riff = "RIFF";
    const char* wave = "WAVE";
    const char* fmt = "fmt ";
    uint32_t format_size = 16;
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 8;
    Bytes between;  // a chunk between the format block and the data
    const char* data_tag = "data";
    Bytes data;
    std::optional<uint32_t> declared;  // the data header's size; data.size() when unset
    std::optional<size_t> cut;         // the file ends after this many bytes

    Bytes bytes() const {
        Bytes b;
        put_tag(b, riff);
        put32(b, 0);
        put_tag(b, wave);
        put_tag(b, fmt);
        put32(b, format_size);
        Bytes f;
        put16(f, tag);
        put16(f, channels);
        put32(f, rate);
        put32(f, rate * channels * (bits / 8 ? bits / 8 : 1));
        put16(f, channels * (bits / 8 ? bits / 8 : 1));
        put16(f, bits);
        // A longer block carries bytes that must not be taken for the data header.
        for (size_t i = 16; i < format_size && i < 4096; i++) f.push_back(uint8_t(0xA0 + i));
        f.resize(std::min<size_t>(format_size, f.size()));
        b.insert(b.end(), f.begin(), f.end());
        b.insert(b.end(), between.begin(), between.end());
        put_tag(b, data_tag);
        put32(b, declared ? *declared : uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        if (cut && *cut < b.size()) b.resize(*cut);
        return b;
    }
};

// Sample bytes that differ from one 4096-byte piece to the next and inside it,
// so a lost, repeated or reordered piece shows.
inline Bytes pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345;
        b[i] = uint8_t(x >> 16);
    }
    return b;
}

// A DOS drive of its own for one test, removed afterwards.
class Drive {
public:
    Drive() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pvwav-test-XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
    }
    ~Drive() { std::filesystem::remove_all(dir_); }
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;
    const std::string& dir() const { return dir_; }
    void put(const std::string& name, const Bytes& b) const {
        std::filesystem::path p = std::filesystem::path(dir_) / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }

private:
    std::string dir_;
};

// A disk slower than the byte rate of 44.1 kHz 16-bit stereo, and a CPU
// too slow for it.
constexpr double kSlowMips = 0.005;
constexpr double kSlowDiskKbs = 60;

inline pcsim::Config config(const Drive& d, const std::string& tail) {
    pcsim::Config cfg;
    cfg.program = PV_BUILD_DIR "/PVWAV.COM";
    cfg.tail = tail;
    cfg.drive = d.dir();
    // The suite runs once more under each driver style, and with
    // interrupts at the exact instruction (see strict.cmake).
    if (std::getenv("PVWAV_EXACT_INTERRUPTS")) cfg.exact_interrupts = true;
    if (const char* style = std::getenv("PVWAV_DRIVER_STYLE")) {
        std::string bad;
        EXPECT_TRUE(pcsim::parse_driver_style(style, cfg.driver_style, bad)) << bad;
    }
    return cfg;
}

// An address the linker map of PVWAV.COM gives for a symbol.
inline uint32_t map_symbol(const std::string& name) {
    std::ifstream in(PV_BUILD_DIR "/PVWAV.map");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch m;
    if (!std::regex_search(all, m, std::regex("0x([0-9a-f]+) +" + name + " = "))) {
        ADD_FAILURE() << name << " is not in PVWAV.map";
        return 0;
    }
    return uint32_t(std::stoul(m[1], nullptr, 16));
}

// The startup fills the stack (_bss_end up to _stack_top) with A5 5A; the
// bytes still holding it at the bottom were never reached.
inline uint32_t stack_depth(const pcsim::Result& r) {
    static const uint32_t bottom = map_symbol("_bss_end"), top = map_symbol("_stack_top");
    if (r.segment.size() != 0x10000u || bottom >= top) return UINT32_MAX;
    uint32_t untouched = 0;
    while (bottom + untouched < top && r.segment[bottom + untouched] == ((bottom + untouched) % 2 ? 0x5A : 0xA5))
        untouched++;
    return top - bottom - untouched;
}

// What every run must leave behind: a normal exit, no stray write, the
// vectors as they were, every file closed and every DOS block given back.
inline void expect_clean(const pcsim::Result& r) {
    EXPECT_EQ(r.end, "exit") << r.fault;
    EXPECT_TRUE(r.violations.empty()) << r.violations.size() << " writes outside the program";
    EXPECT_TRUE(r.at_exit.vectors_changed.empty());
    EXPECT_EQ(r.at_exit.open_files, 0);
    EXPECT_EQ(r.at_exit.held_blocks, 0) << "DOS blocks not given back";
    EXPECT_LE(stack_depth(r), 512u) << "of the stack's " << map_symbol("_stack_top") - map_symbol("_bss_end");
    // The callback keeps what the driver does not put back for the code it
    // interrupted: FS, GS and the upper halves of the general registers.
    for (auto& c : r.callbacks)
        if (!c.leaked.empty()) {
            ADD_FAILURE() << "a reason-" << c.reason << " callback changed " << c.leaked;
            break;
        }
    // Nor may it ask DOS or the BIOS for anything, as it comes inside their
    // calls; the INT 24h handler may ask DOS for little.
    expect_no_unsafe_calls(r);
    expect_es_kept(r);
    // Every reason but 1 is answered 0 (reasons 3 and FFFFh come from the
    // odd-reasons style); reason 1 with 0 or 1.
    for (auto& cb : r.callbacks)
        if (cb.result != 0 && (cb.reason != 1 || cb.result != 1)) {
            ADD_FAILURE() << "a reason-" << cb.reason << " callback answered " << cb.result;
            break;
        }
    // Reason 0 is the last word on a voice: no call for it may follow.
    for (auto& cb : r.callbacks) {
        if (cb.reason != 0) continue;
        for (auto& c : r.driver_calls)
            if (c.t_us > cb.t_us && c.cx == cb.voice &&
                (c.fn == 2 || c.fn == 3 || c.fn == 5 || c.fn == 6 || c.fn == 7)) {
                ADD_FAILURE() << "function " << c.fn << " for voice " << cb.voice << " at " << c.t_us
                              << " us, after its reason 0 at " << cb.t_us << " us";
                return;
            }
    }
}

inline std::vector<int> functions(const pcsim::Result& r) {
    std::vector<int> f;
    for (auto& c : r.driver_calls) f.push_back(c.fn);
    return f;
}
inline std::vector<pcsim::DriverCall> calls_of(const pcsim::Result& r, int fn) {
    std::vector<pcsim::DriverCall> v;
    for (auto& c : r.driver_calls)
        if (c.fn == fn) v.push_back(c);
    return v;
}

// The k-th call (from 0) of a function, and the last call of all: a run
// that made too few fails the test with a message and gives a call of
// function -1, so what follows fails too instead of crashing the binary.
inline pcsim::DriverCall nth_call(const pcsim::Result& r, int fn, size_t k = 0) {
    auto v = calls_of(r, fn);
    if (k < v.size()) return v[k];
    ADD_FAILURE() << "function " << fn << " was called " << v.size() << " times, not the " << k + 1 << " asked for";
    pcsim::DriverCall none{};
    none.fn = -1;
    return none;
}
inline pcsim::DriverCall last_call(const pcsim::Result& r) {
    if (!r.driver_calls.empty()) return r.driver_calls.back();
    ADD_FAILURE() << "no driver call at all";
    pcsim::DriverCall none{};
    none.fn = -1;
    return none;
}

// The 28-byte record of a function-0 call, decoded from its hex.
struct Record {
    uint16_t data_off, data_seg, stereo_off, stereo_seg;
    uint32_t sound_len, vx9mem;
    uint8_t pan;
    uint16_t volume, sample_rate, priority;
    uint8_t data_type;
    uint16_t callback_off, callback_seg;
};
inline Record record(const pcsim::DriverCall& c) {
    Bytes b;
    for (size_t i = 0; i + 1 < c.record.size(); i += 2)
        b.push_back(uint8_t(std::stoul(c.record.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(b.size(), 28u);
    b.resize(28);
    auto w = [&](int o) { return uint16_t(b[o] | b[o + 1] << 8); };
    auto d = [&](int o) { return uint32_t(w(o)) | uint32_t(w(o + 2)) << 16; };
    return Record{w(0), w(2), w(4), w(6), d(8), d(12), b[16], w(17), w(19), w(21), b[23], w(24), w(26)};
}

// The card address that function 19 handed out, as DX:AX.
inline uint32_t card_address(const pcsim::DriverCall& c19) {
    return uint32_t(c19.out_dx.value_or(0)) << 16 | c19.out_ax.value_or(0);
}

}  // namespace pvwav_test
