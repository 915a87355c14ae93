// The rendered sound's file: RIFF WAVE written here, FLAC, Ogg Vorbis and
// AIFF through libsndfile, 16-bit stereo frames into a descriptor. A write
// that fails stops the writer at once and keeps the system's reason.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace play {

enum class AudioType { Wav, Flac, Ogg, Aiff };

// The type `type` names (wav, flac, ogg or oga, aiff or aif), or with none
// the one OUT's extension names; false with a message when the one asked
// for is not one pvplay writes. A stream (standard output, a FIFO, a
// device) whose name has no extension is WAV.
bool audio_type_for(const std::string& out, const std::string& type, bool stream, AudioType& t, std::string& error);
// Whether the type can be written where nothing can seek back (a pipe).
bool streams_well(AudioType t);

class AudioWriter {
public:
    virtual ~AudioWriter() = default;
    // frames * 2 interleaved samples; false from the first write that fails.
    virtual bool write(const int16_t* samples, size_t frames) = 0;
    // Finishes the file; false when that (or an earlier write) failed.
    virtual bool close() = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

// A writer on fd (left open). `seekable`: a file whose header is patched at
// close. Otherwise a stream: a WAV header says `frames` when the length is
// known (the stream is padded with silence to it, and cut there), else
// 0xFFFFFFFF, as streamed WAV files do.
std::unique_ptr<AudioWriter> open_writer(AudioType t, int fd, bool seekable, unsigned rate,
                                         std::optional<uint64_t> frames, std::string& error);

// A 16-bit PCM WAV header for data_bytes of samples. A size that does not
// fit in 32 bits is clamped to 0xFFFFFFFF, which readers take as "to the
// end of the file".
std::array<uint8_t, 44> wav_header(unsigned rate, unsigned channels, uint64_t data_bytes);

}  // namespace play
