// Our double of the sound card's resident driver: the signature and a gate
// `int 0FEh; retf` in its own segment, the functions both players call, one
// digital voice that plays buffers in virtual time and talks back through
// the program's callback, and a card-memory allocator.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace pcsim {

class Machine;

constexpr uint16_t kDrvCodeSeg = 0x0100;   // first signed segment; more follow every 20h paragraphs
constexpr uint16_t kDrvSegStep = 0x20;
constexpr uint16_t kDrvEntry = 0x0110;
constexpr uint16_t kDrvDataSeg = 0x0200;   // callback stack and out-parameters
constexpr uint16_t kDrvStackTop = 0x1000;
constexpr uint16_t kOutBuf = 0x0000, kOutSize = 0x0004, kOutRate = 0x0008;
constexpr uint32_t kCardBase = 0x20;       // card addresses start here, so 0 means "no memory"
constexpr uint64_t kPieceNs = 10'000'000;  // the voice reads what it plays every 10 ms

class DriverDouble {
public:
    explicit DriverDouble(Machine& m) : m_(m) {}
    void install();
    // The vector whose segment holds the gate at cs:ip (the `int`), 0 if none.
    int gate_vector(uint16_t cs, uint16_t ip) const;
    void call(int vector);

    void on_voice_event();  // the playing buffer has ended
    void on_pcm_event();

    struct Pending { int reason; int voice; uint32_t callback; };
    bool has_callback() const { return !pending_.empty(); }
    Pending take_callback();
    void callback_done(const Pending& p, uint16_t result);

    // The format of the first voice, for the WAV file.
    unsigned rate() const { return fmt_rate_; }
    unsigned bits() const { return fmt_bits_; }
    unsigned channels() const { return fmt_channels_; }

private:
    struct Buf { uint16_t seg, off; uint32_t len; uint16_t rate; };
    void start(uint32_t rec);
    void stop();
    void pause();
    void resume();
    void begin_front(uint64_t t_ns);
    void schedule();
    void advance_pcm(uint64_t t_ns);
    uint64_t byte_rate(const Buf& b) const { return uint64_t(b.rate ? b.rate : rate_) * frame_; }
    uint32_t bytes_at(uint64_t t_ns) const;
    uint32_t card_alloc(uint32_t bytes);
    void card_free(uint32_t addr);

    Machine& m_;
    std::vector<int> vectors_;
    // the voice
    bool active_ = false, paused_ = false, ending_ = false, last_chance_ = false;
    bool starved_ = false;  // the last voice ended for want of a buffer
    int voice_ = 0;  // the last voice started; numbers run 1..99
    uint32_t callback_ = 0;
    uint16_t rate_ = 0;
    unsigned bits_ = 16, channels_ = 1, frame_ = 2;
    unsigned volume_ = 4095, pan_ = 7;
    std::deque<Buf> held_;     // front plays
    uint64_t seg_start_ = 0;   // when the front buffer started (or resumed)
    uint32_t pos0_ = 0;        // its bytes played before seg_start_
    uint32_t done_ = 0;        // its bytes already read out
    std::deque<Pending> pending_;
    unsigned fmt_rate_ = 0, fmt_bits_ = 16, fmt_channels_ = 1;
    bool fmt_set_ = false;
    // card memory: start -> size
    std::map<uint32_t, uint32_t> card_;
};

}  // namespace pcsim
