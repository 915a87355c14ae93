// Writes 16-bit PCM frames into a RIFF WAVE file; the header's sizes are
// patched when the writer is closed, so the file can be streamed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace play {

class WavWriter {
public:
    WavWriter(const std::string& path, unsigned rate, unsigned channels);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool ok() const { return f_ != nullptr; }
    // frames * channels interleaved samples.
    void write(const int16_t* samples, size_t frames);
    // Patches the sizes; false when the file could not be written in full.
    bool close();

private:
    FILE* f_ = nullptr;
    unsigned rate_, channels_;
    uint64_t data_bytes_ = 0;
    bool failed_ = false;
};

}  // namespace play
