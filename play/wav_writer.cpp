/*
 * Builds the 44-byte header by hand around samples that are streamed out. The constructor writes a
 * header with zero sizes to reserve the space, write() appends samples and counts their bytes, and
 * close() seeks back to put in the real count. A failed write sets a flag that stays set, so
 * close() reports it later.
 */
#include "wav_writer.h"

#include <cstring>

namespace play {

namespace {
void put16(uint8_t* p, uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

void header(uint8_t* h, unsigned rate, unsigned channels, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36 header bytes plus the samples.
    put32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, channels);
    put32(h + 24, rate);
    put32(h + 28, rate * channels * 2);
    put16(h + 32, channels * 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}
}  // namespace

WavWriter::WavWriter(const std::string& path, unsigned rate, unsigned channels) : rate_(rate), channels_(channels) {
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) return;
    uint8_t h[44];
    header(h, rate_, channels_, 0);
    if (std::fwrite(h, 1, sizeof h, f_) != sizeof h) failed_ = true;
}

WavWriter::~WavWriter() { close(); }

void WavWriter::write(const int16_t* samples, size_t frames) {
    if (!f_ || frames == 0) return;
    size_t n = frames * channels_;
    // The file is little-endian whatever the host is.
    uint8_t buf[8192];
    size_t done = 0;
    while (done < n) {
        // At most 4096 samples go through the buffer per pass, so 5000 take two passes, 4096 and
        // 904.
        size_t k = std::min(n - done, sizeof buf / 2);
        for (size_t i = 0; i < k; ++i) put16(buf + 2 * i, static_cast<uint16_t>(samples[done + i]));
        if (std::fwrite(buf, 2, k, f_) != k) failed_ = true;
        done += k;
    }
    data_bytes_ += n * 2;
}

bool WavWriter::close() {
    if (!f_) return !failed_;
    uint8_t h[44];
    uint32_t bytes = data_bytes_ > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(data_bytes_);
    header(h, rate_, channels_, bytes);
    if (std::fseek(f_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, f_) != sizeof h) failed_ = true;
    if (std::fclose(f_) != 0) failed_ = true;
    f_ = nullptr;
    return !failed_;
}

}  // namespace play
