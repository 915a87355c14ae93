#include "sdl_output.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>

#include "voice.h"

namespace play {

namespace {
// The sound libraries SDL tries print their own complaints on standard
// error while it looks for a device; SDL's error text says what matters.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(STDERR_FILENO)) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// Signals blocked while SDL starts its threads, which keep that mask: a
// signal that ends pvplay then runs its handler on the main thread, which
// stops drawing while the handler cleans up.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};
}  // namespace

SdlOutput::SdlOutput() {
    QuietStderr quiet;
    SignalsBlocked blocked;
    // The player handles SIGINT and SIGTERM itself; SDL's own handlers
    // would swallow them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error_ = SDL_GetError();
        return;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = kOutRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = nullptr;  // queued, not pulled
    dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev_ == 0) {
        error_ = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

SdlOutput::~SdlOutput() {
    if (dev_) {
        SDL_CloseAudioDevice(dev_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

std::string SdlOutput::driver() const {
    const char* d = SDL_GetCurrentAudioDriver();
    return d ? d : "";
}

namespace {
// More than the device ever has queued (the session keeps it a fraction of
// a second ahead).
constexpr size_t kRecentFrames = kOutRate;
}  // namespace

void SdlOutput::queue(const int16_t* frames, size_t n) {
    if (!dev_) return;
    SDL_QueueAudio(dev_, frames, static_cast<Uint32>(n * 4));
    recent_.insert(recent_.end(), frames, frames + 2 * n);
    if (recent_.size() > 4 * kRecentFrames)
        recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(2 * kRecentFrames));
    if (!started_) {
        SDL_PauseAudioDevice(dev_, 0);
        started_ = true;
    }
}

unsigned SdlOutput::queued_ms() const {
    if (!dev_) return 0;
    return static_cast<unsigned>(static_cast<uint64_t>(SDL_GetQueuedAudioSize(dev_)) * 1000 / (kOutRate * 4));
}

void SdlOutput::cut(unsigned fade_ms) {
    if (!dev_) return;
    SDL_LockAudioDevice(dev_);
    size_t queued = std::min<size_t>(SDL_GetQueuedAudioSize(dev_) / 4, recent_.size() / 2);
    SDL_ClearQueuedAudio(dev_);
    SDL_UnlockAudioDevice(dev_);
    size_t n = std::min<size_t>(queued, static_cast<size_t>(fade_ms) * kOutRate / 1000);
    std::vector<int16_t> fade(recent_.end() - static_cast<std::ptrdiff_t>(2 * queued),
                              recent_.end() - static_cast<std::ptrdiff_t>(2 * (queued - n)));
    for (size_t f = 0; f < n; ++f) {
        float g = 1.0f - static_cast<float>(f + 1) / static_cast<float>(n);
        fade[2 * f] = static_cast<int16_t>(fade[2 * f] * g);
        fade[2 * f + 1] = static_cast<int16_t>(fade[2 * f + 1] * g);
    }
    recent_.clear();
    if (n) queue(fade.data(), n);
}

void SdlOutput::drain(unsigned max_ms) {
    for (unsigned waited = 0; dev_ && waited < max_ms && SDL_GetQueuedAudioSize(dev_) > 0; waited += 10) SDL_Delay(10);
}

}  // namespace play
