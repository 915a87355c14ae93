/*
 * Turns 16-bit stereo frames into a sound file on a descriptor that the caller owns. open_writer
 * picks the writer: WavOut lays out the RIFF bytes itself in a buffer, while SndfileOut hands the
 * frames to libsndfile. Both latch the first failure in failed_, after which write refuses more
 * frames and close returns false. Callers write, then call close to learn whether the file is
 * complete; the destructors close too, but that result is lost.
 */
#include "audio_out.h"

#include <sndfile.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "shell_text.h"

namespace play {

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
// Low byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

constexpr unsigned kChannels = 2;

// All of it, through interrupted calls.
bool write_all(int fd, const uint8_t* p, size_t n, std::string& error) {
    while (n) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        // A write that takes 0 bytes sets no errno; treating it as EIO keeps the loop from
        // spinning.
        if (k <= 0) {
            error = std::strerror(k < 0 ? errno : EIO);
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

class WavOut : public AudioWriter {
public:
    WavOut(int fd, bool seekable, unsigned rate, std::optional<uint64_t> frames)
        : fd_(fd), seekable_(seekable), rate_(rate) {
        // A stream's header is final: the length when it is known and fits.
        if (!seekable_ && frames && *frames * kChannels * 2 <= 0xFFFFFFFFull - 36) promised_ = frames;
        // A seekable file starts with length 0, which close replaces once the count is known.
        uint64_t bytes = seekable_ ? 0 : promised_ ? *promised_ * kChannels * 2 : 0xFFFFFFFFull;
        auto h = wav_header(rate_, kChannels, bytes);
        if (!seekable_ && !promised_) put32(&h[4], 0xFFFFFFFFu);
        // The header leaves through the same buffer as the samples, so a file closed without any
        // frames still gets its 44 bytes.
        buf_.assign(h.begin(), h.end());
    }
    ~WavOut() override { close(); }

    bool write(const int16_t* s, size_t frames) override {
        if (failed_ || closed_) return false;
        // Frames beyond the promise are dropped and the call still succeeds. This cut also keeps
        // frames_ from passing *promised_, so the subtraction cannot wrap: with 1000 promised and
        // 900 written, a call with 300 takes 100.
        if (promised_) frames = static_cast<size_t>(std::min<uint64_t>(frames, *promised_ - frames_));
        for (size_t i = 0; i < frames * kChannels; ++i) {
            uint16_t v = static_cast<uint16_t>(s[i]);
            buf_.push_back(v & 0xFF);
            buf_.push_back(v >> 8);
        }
        frames_ += frames;
        // Up to 65536 bytes gather before a system call, so a bad descriptor may show only some
        // calls later, or at close.
        return buf_.size() < kFlushAt || flush();
    }

    bool close() override {
        // A repeated close, such as the destructor's after an explicit one, only repeats the
        // result.
        if (closed_) return !failed_;
        closed_ = true;
        if (failed_) return false;
        if (promised_) {
            std::vector<int16_t> silence(1024 * kChannels, 0);
            // write refuses once closed_ is set, so the flag is lifted while the padding goes
            // through it. With 2500 frames promised and 1000 written, the loop adds 1024 and then
            // 476 silent frames. A failed flush ends it, since frames_ would stop growing.
            closed_ = false;
            while (frames_ < *promised_ && !failed_)
                write(silence.data(), static_cast<size_t>(std::min<uint64_t>(1024, *promised_ - frames_)));
            closed_ = true;
        }
        if (!flush()) return false;
        if (!seekable_) return true;
        // The new header is as long as the first and covers it exactly. The flush has to come
        // before the seek, or the last samples would land at the start of the file.
        auto h = wav_header(rate_, kChannels, frames_ * kChannels * 2);
        if (lseek(fd_, 0, SEEK_SET) != 0) error_ = std::strerror(errno), failed_ = true;
        else if (!write_all(fd_, h.data(), h.size(), error_)) failed_ = true;
        return !failed_;
    }

private:
    static constexpr size_t kFlushAt = 1 << 16;
    bool flush() {
        if (failed_) return false;
        if (!write_all(fd_, buf_.data(), buf_.size(), error_)) failed_ = true;
        buf_.clear();
        return !failed_;
    }

    int fd_;
    bool seekable_;
    unsigned rate_;
    std::optional<uint64_t> promised_;
    uint64_t frames_ = 0;
    std::vector<uint8_t> buf_;
    bool failed_ = false, closed_ = false;
};

class SndfileOut : public AudioWriter {
public:
    SndfileOut(int fd, int format, unsigned rate) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = kChannels;
        info.format = format;
        // The final 0 tells libsndfile to leave the descriptor open in sf_close.
        sf_ = sf_open_fd(fd, SFM_WRITE, &info, 0);
        if (!sf_) error_ = sf_strerror(nullptr);
    }
    ~SndfileOut() override { close(); }
    bool ok() const { return sf_ != nullptr; }

    bool write(const int16_t* s, size_t frames) override {
        if (!sf_ || failed_) return false;
        // Cleared so that fail() does not report an errno left by some earlier call.
        errno = 0;
        if (sf_writef_short(sf_, s, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) fail();
        return !failed_;
    }

    bool close() override {
        if (!sf_) return !failed_;
        errno = 0;
        if (!failed_) {
            // Pushes out what is still held while the handle can explain a failure; after sf_close
            // there is no handle to ask, hence the fixed message there.
            sf_write_sync(sf_);
            if (sf_error(sf_) != SF_ERR_NO_ERROR) fail();
        }
        if (sf_close(sf_) != 0 && !failed_) {
            failed_ = true;
            error_ = "the encoder could not finish the file";
        }
        sf_ = nullptr;
        return !failed_;
    }

private:
    void fail() {
        failed_ = true;
        // The system's reason when it gave one, else the library's.
        error_ = errno ? std::strerror(errno) : sf_strerror(sf_);
    }
    SNDFILE* sf_ = nullptr;
    bool failed_ = false;
};

}  // namespace

std::array<uint8_t, 44> wav_header(unsigned rate, unsigned channels, uint64_t data_bytes) {
    std::array<uint8_t, 44> a{};
    uint8_t* h = a.data();
    std::memcpy(h, "RIFF", 4);
    // 36 is the 44 header bytes less the 8 of the RIFF tag and this size. The sum is made in 64
    // bits, so a large one clamps instead of wrapping to a small length.
    put32(h + 4, clamp32(36 + data_bytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, static_cast<uint16_t>(channels));
    put32(h + 24, rate);
    // At 44100 Hz stereo this is 176400 bytes a second, and the next field is 4 bytes a frame.
    put32(h + 28, rate * channels * 2);
    put16(h + 32, static_cast<uint16_t>(channels * 2));
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, clamp32(data_bytes));
    return a;
}

bool audio_type_for(const std::string& out, const std::string& type, bool stream, AudioType& t, std::string& error) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::string name = lower(type);
    bool by_extension = name.empty();
    if (by_extension) {
        size_t slash = out.rfind('/'), dot = out.rfind('.');
        // A dot counts only after the last slash, so "out.d/song" has no extension.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name = lower(out.substr(dot + 1));
        else name.clear();
        if (stream && name.empty()) name = "wav";
    }
    struct {
        const char* name;
        AudioType type;
    } known[] = {{"wav", AudioType::Wav}, {"flac", AudioType::Flac}, {"ogg", AudioType::Ogg},
                 {"oga", AudioType::Ogg}, {"aiff", AudioType::Aiff}, {"aif", AudioType::Aiff}};
    // t is written only on a match; on false the caller's value stands.
    for (auto& k : known)
        if (name == k.name) {
            t = k.type;
            return true;
        }
    if (!by_extension) error = "--type " + shown_name(type) + ": pvplay writes wav, flac, ogg and aiff";
    else if (name.empty())
        error = "--render " + shown_name(out) +
                " has no extension to tell the type: add .wav, .flac, .ogg or .aiff, or give --type";
    else
        error = "--render " + shown_name(out) + ": pvplay does not write ." + shown_name(name) +
                " files (it writes .wav, .flac, .ogg and .aiff; --type sets one)";
    return false;
}

// AIFF keeps its lengths ahead of the samples, so they must be filled in afterwards by seeking
// back.
bool streams_well(AudioType t) { return t != AudioType::Aiff; }

// seekable and frames affect WAV alone.
std::unique_ptr<AudioWriter> open_writer(AudioType t, int fd, bool seekable, unsigned rate,
                                         std::optional<uint64_t> frames, std::string& error) {
    if (t == AudioType::Wav) return std::make_unique<WavOut>(fd, seekable, rate, frames);
    int format = t == AudioType::Flac  ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                 : t == AudioType::Ogg ? SF_FORMAT_OGG | SF_FORMAT_VORBIS
                                       : SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    auto w = std::make_unique<SndfileOut>(fd, format, rate);
    if (!w->ok()) {
        error = w->error();
        return nullptr;
    }
    return w;
}

}  // namespace play
