// PVWAV.COM's cost in pcsim's deterministic instruction counts: the
// callback by reason (entry thunk included), the foreground's work per
// 4096-byte refill without DOS, the slowest CPU that streams CD-quality
// stereo from a 1 MB/s disk without an underrun, and the file's size.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/pcsim.h"

namespace {

std::vector<uint8_t> wav(uint16_t bits, uint16_t channels, uint32_t rate, size_t n) {
    std::vector<uint8_t> b;
    auto p16 = [&](uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto p32 = [&](uint32_t v) {
        p16(v & 0xFFFF);
        p16(v >> 16);
    };
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    uint16_t align = uint16_t(channels * bits / 8);
    tag("RIFF");
    p32(uint32_t(36 + n));
    tag("WAVE");
    tag("fmt ");
    p32(16);
    p16(1);
    p16(channels);
    p32(rate);
    p32(rate * align);
    p16(align);
    p16(bits);
    tag("data");
    p32(uint32_t(n));
    for (size_t i = 0; i < n; i++) b.push_back(uint8_t(i * 7 + (i >> 12)));
    return b;
}

struct Bench {
    std::string build, dir;
    pcsim::Result run(const std::vector<uint8_t>& file, double mips, double disk_kbs) {
        std::ofstream(dir + "/T.WAV", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
        pcsim::Config cfg;
        cfg.program = build + "/PVWAV.COM";
        cfg.tail = " T.WAV";
        cfg.drive = dir;
        cfg.mips = mips;
        cfg.disk_kbs = disk_kbs;
        return pcsim::run(cfg);
    }
};

void per_reason(const pcsim::Result& r, int reason, int result, const char* what) {
    uint64_t n = 0, sum = 0, lo = UINT64_MAX, hi = 0;
    for (auto& c : r.callbacks)
        if (c.reason == reason && (result < 0 || c.result == result)) {
            n++;
            sum += c.instructions;
            lo = std::min(lo, c.instructions);
            hi = std::max(hi, c.instructions);
        }
    if (n)
        std::printf("  callback %-28s %6.1f instructions (min %llu, max %llu, %llu calls)\n", what, double(sum) / n,
                    (unsigned long long)lo, (unsigned long long)hi, (unsigned long long)n);
    else std::printf("  callback %-28s no calls\n", what);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUILD_DIR\n", argv[0]);
        return 2;
    }
    char tmpl[] = "/tmp/pvwav-bench-XXXXXX";
    Bench b{argv[1], mkdtemp(tmpl)};

    // Callbacks: a file with an underrun, so reason 1 is seen with both answers.
    auto r = b.run(wav(16, 2, 44100, 400000), 20, 100);
    per_reason(r, 1, 1, "reason 1 (slot handed over)");
    per_reason(r, 1, 0, "reason 1 (no filled slot)");
    per_reason(r, 2, -1, "reason 2");
    per_reason(r, 0, -1, "reason 0");

    // Refill: before the first voice starts, check_buffers fills one slot per
    // 4096 bytes back to back, with no callback in between. At 1 MIPS and a
    // disk too fast to take measurable time, each microsecond before the
    // start call is one instruction, so the difference between a file of 10
    // pieces and one of 1 is nine refills, DOS itself not counted.
    auto t_start = [&](size_t pieces) {
        auto rr = b.run(wav(8, 1, 22050, pieces * 4096), 1, 1e12);
        for (auto& c : rr.driver_calls)
            if (c.fn == 0) return double(c.t_us);
        return -1.0;
    };
    double t1 = t_start(1), t10 = t_start(10);
    std::printf("  foreground per 4096-byte refill   %6.1f instructions (DOS excluded)\n", (t10 - t1) / 9);

    // The slowest CPU at which 44.1 kHz 16-bit stereo streams from a 1 MB/s
    // disk with no underrun (ten seconds of sound): one voice plays every
    // byte, and the sound ends no later than ten seconds after the start
    // (the double would otherwise hide a late refill as a gap).
    auto cd = wav(16, 2, 44100, 1764000);
    auto streams = [&](double mips) {
        uint64_t last_pcm = 0;
        pcsim::Config cfg;
        std::ofstream(b.dir + "/T.WAV", std::ios::binary).write(reinterpret_cast<const char*>(cd.data()), cd.size());
        cfg.program = b.build + "/PVWAV.COM";
        cfg.tail = " T.WAV";
        cfg.drive = b.dir;
        cfg.mips = mips;
        cfg.disk_kbs = 1000;
        cfg.hooks.pcm = [&](uint64_t t_us, const uint8_t*, size_t, unsigned, unsigned, unsigned, unsigned, unsigned) {
            last_pcm = t_us;
        };
        auto rr = pcsim::run(cfg);
        uint64_t start = 0;
        int starts = 0;
        for (auto& c : rr.driver_calls)
            if (c.fn == 0 && starts++ == 0) start = c.t_us;
        return rr.underruns == 0 && starts == 1 && rr.pcm_bytes == 1764000 && last_pcm <= start + 10000000 + 1000;
    };
    double lo = 0.001, hi = 20;
    if (!streams(hi)) {
        std::printf("  does not stream even at %.0f MIPS\n", hi);
    } else {
        while (hi - lo > 0.0005) {
            double mid = (lo + hi) / 2;
            (streams(mid) ? hi : lo) = mid;
        }
        std::printf("  lowest speed, 44.1 kHz 16-bit stereo from 1 MB/s: %.4f MIPS\n", hi);
    }

    std::printf("  PVWAV.COM                         %6llu bytes\n",
                (unsigned long long)std::filesystem::file_size(b.build + "/PVWAV.COM"));
    std::filesystem::remove_all(b.dir);
    return 0;
}
