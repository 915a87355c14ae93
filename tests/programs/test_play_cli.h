// pvplay run as a user types it, for the command-line suites: the program
// in a scratch folder with its output and exit status, and small WAV and
// MIDI files built in the test.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_scratch.h"

namespace play_cli {

namespace fs = std::filesystem;

using Bytes = std::string;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const fs::path& p, const Bytes& b) { std::ofstream(p, std::ios::binary) << b; }

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// pvplay with these arguments in the folder `cwd`, standard input from
// `in` (or nothing), SDL's silent driver unless `env` says otherwise, after
// the shell command `before` (e.g. a ulimit, or a pipe into it). Killed by a signal, its
// status is 128 + the signal, as a shell shows it.
inline Ran pvplay(const ScratchDir& dir, const std::vector<std::string>& args, const std::string& in = "",
                  const std::string& env = "SDL_AUDIODRIVER=dummy", const std::string& before = "") {
    std::string cmd = "cd " + quote(dir.path().string()) + " && " + before + " env " + env + " " +
                      quote(std::string(PV_BUILD_DIR) + "/play/pvplay");
    for (auto& a : args) cmd += " " + quote(a);
    // A pipe in `before` is standard input.
    if (!in.empty() || before.empty() || before.back() != '|')
        cmd += " <" + (in.empty() ? std::string("/dev/null") : quote(in));
    cmd += " >" + quote(dir.file(".out")) + " 2>" + quote(dir.file(".err"));
    Ran r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : WIFSIGNALED(rc) ? 128 + WTERMSIG(rc) : -1;
    r.out = slurp(dir.file(".out"));
    r.err = slurp(dir.file(".err"));
    fs::remove(dir.file(".out"));
    fs::remove(dir.file(".err"));
    return r;
}

inline void put16(Bytes& b, unsigned v) { b += char(v & 0xFF), b += char(v >> 8 & 0xFF); }
inline void put32(Bytes& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// A WAV file of 0.3 s of a tone; every field that PVWAV looks at can be set.
struct Wav {
    unsigned tag = 1, channels = 1, rate = 22050, bits = 16;
    Bytes fmt_extra;  // the format block's bytes past the 16th
    Bytes between;    // a chunk between "fmt " and "data"
    size_t cut = 0;   // the file ends after this many bytes
    double seconds = 0.3;
    double amp = 0.5;

    Bytes bytes() const {
        Bytes d;
        size_t n = static_cast<size_t>(rate * seconds);
        for (size_t i = 0; i < n; ++i) {
            double v = amp * std::sin(2 * M_PI * 440 * i / rate);
            for (unsigned c = 0; c < channels; ++c) {
                if (bits == 8) d += char(std::lround(128 + 127 * v));
                else put16(d, static_cast<uint16_t>(static_cast<int16_t>(std::lround(32767 * v))));
                if (bits == 24) d += char(0);
            }
        }
        Bytes b = "RIFF";
        put32(b, static_cast<uint32_t>(36 + between.size() + d.size()));
        b += "WAVEfmt ";
        put32(b, static_cast<uint32_t>(16 + fmt_extra.size()));
        put16(b, tag);
        put16(b, channels);
        put32(b, rate);
        put32(b, rate * channels * bits / 8);
        put16(b, channels * bits / 8);
        put16(b, bits);
        b += fmt_extra;
        b += between;
        b += "data";
        put32(b, static_cast<uint32_t>(d.size()));
        b += d;
        return cut ? b.substr(0, cut) : b;
    }
};

// One short note on one track.
inline Bytes midi_file() {
    Bytes t = {0x00, char(0x90), 60, 100, 0x60, char(0x80), 60, 0, 0x00, char(0xFF), 0x2F, 0x00};
    Bytes f = "MThd";
    f += Bytes{0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60};
    f += "MTrk";
    f += Bytes{0, 0, 0, static_cast<char>(t.size())};
    return f + t;
}

}  // namespace play_cli
