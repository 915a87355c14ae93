// Our double of the sound card's resident driver: the signature and a gate
// `int 0FEh; retf` in its own segment, the functions both players call, one
// digital voice that plays buffers in virtual time and talks back through
// the program's callback, and a card-memory allocator.
//
// As strict as a real one: a buffer's bytes are copied when the voice takes
// it (function 0, or reason 1 answered 1), and until its reason 2 hands it
// back the program may not write it; the 2048-byte work area at stereo_mem
// is the driver's while the voice plays, written over as it plays.
//
// driver_double.cpp: the gate, the functions, the voice; callback.cpp: the
// callback into the program as the CPU loop makes it.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/trace/sha256.h"

namespace pcsim {

constexpr uint16_t kDrvCodeSeg = 0x0100;  // first signed segment; more follow every 20h paragraphs
constexpr uint16_t kDrvSegStep = 0x20;
constexpr uint16_t kDrvEntry = 0x0110;
constexpr uint16_t kDrvDataSeg = 0x0200;  // callback stack and out-parameters
constexpr uint16_t kDrvStackTop = 0x1000;
constexpr uint16_t kOutBuf = 0x0000, kOutSize = 0x0004, kOutRate = 0x0008;
constexpr uint32_t kCardBase = 0x20;            // card addresses start here, so 0 means "no memory"
constexpr uint64_t kPieceNs = 10'000'000;       // the voice reads what it plays every 10 ms
constexpr uint32_t kWorkBytes = 2048;           // the work area at stereo_mem
constexpr uint64_t kLateNs = 5'000'000;         // late style: asks this long before the buffer ends
constexpr uint64_t kSlowStartNs = 1'000'000;    // slow start: function 0 returns this long after the first buffer ended
constexpr uint64_t kPatchLoadNs = 200'000'000;  // function 14: loading the patches
constexpr uint32_t kOutPattern = 0xA5C35A3C;    // the callback's out-parameters before it writes them
constexpr uint64_t kMemBytes = 0x100000;

class DriverDouble : public Device, public Caller {
public:
    explicit DriverDouble(Bus& bus);
    void at_exit(Result& r) override;

    // The callback, as the CPU loop makes it (callback.cpp).
    bool calling() const override { return in_callback_; }
    bool call_waiting() const override { return has_callback(); }
    bool call_now() const override { return sync_callback(); }
    void begin_call() override;

private:
    // The run keeps the MIDI bytes and their calls (Config::log_midi).
    bool keeps_midi() const { return bus_.cfg().log_midi || !bus_.cfg().midi_path.empty(); }
    struct Pending {
        int reason;
        int voice;
        uint32_t callback;
        uint32_t lin = 0, len = 0;
        bool sync = false;
    };
    void install();
    // The vector whose segment holds the gate at cs:ip (the `int`), 0 if none.
    int gate_vector(uint16_t cs, uint16_t ip) const;
    bool gate(uint16_t cs, uint16_t ip);
    void call(int vector);
    DriverCall call_made(int vector) const;
    void serve(DriverCall& c);
    void answer(const DriverCall& c);
    void start_voice(DriverCall& c, uint32_t rec);
    void played_so_far();
    void midi_byte(const DriverCall& c);
    void scan_track(DriverCall& c, uint32_t at, uint32_t len);

    void on_voice_event();  // the playing buffer has ended
    void on_pcm_event();
    bool has_callback() const { return !pending_.empty(); }
    // The next callback belongs inside the driver call in progress: it is
    // made whatever IF says, before the call returns.
    bool sync_callback() const { return !pending_.empty() && pending_.front().sync; }
    Pending take_callback();
    void callback_done(const Pending& p, uint16_t result);
    void callback_trap();
    void finish_callback();
    // The digital voice played these bytes: counted and hashed, and kept
    // where the configuration asks for them.
    void pcm_played(const uint8_t* bytes, size_t n);
    void set_event(EventId e, uint64_t t_ns) {
        bus_.events().set(e, t_ns);
        m_.reschedule();
    }

    struct Buf {
        uint16_t seg, off;
        uint32_t len;
        uint16_t rate;
        std::vector<uint8_t> bytes;
    };
    void start(uint32_t rec);
    void read_voice(uint32_t rec);
    void place_work(uint32_t rec);
    bool out_parameters_written() const;
    bool take_handed_buffer();
    void take(Buf b);  // copy, guard and queue a buffer the voice now holds
    void ask();        // a reason-1 callback, unless one is outstanding
    void ask_more();   // after a buffer was taken or began playing, as the style says
    void queue(int reason, uint32_t lin = 0, uint32_t len = 0);
    void write_work();
    uint64_t front_end_ns() const;
    void stop();
    void pause();
    void resume();
    void begin_front(uint64_t t_ns);
    void schedule();
    void advance_pcm(uint64_t t_ns);
    uint64_t byte_rate(const Buf& b) const { return uint64_t(b.rate) * frame_; }
    uint32_t bytes_at(uint64_t t_ns) const;
    uint32_t card_alloc(uint32_t bytes);
    bool past_memory(const std::string& who, const char* what, uint16_t seg, uint16_t off, uint64_t len,
                     bool played = false);
    std::string caller_name() const;
    void card_free(uint32_t addr);

    Bus& bus_;
    Cpu& m_;
    int call_fn_ = 0;  // the function of the call under way
    EventId voice_ev_, pcm_ev_;
    std::vector<int> vectors_;
    // the voice
    bool active_ = false, paused_ = false, ending_ = false, last_chance_ = false;
    bool starved_ = false;    // the last voice ended for want of a buffer
    bool asking_ = false;     // a reason-1 call is queued or running
    bool in_start_ = false;   // inside function 0: callbacks queued now are made before it returns
    bool late_wait_ = false;  // late style: ask once the playing buffer nears its end
    uint32_t work_ = 0;       // linear address of the work area, 0 while no voice holds it
    uint32_t work_fill_ = 0;
    int voice_ = 0;  // the last voice started; numbers run 1..99
    uint32_t callback_ = 0;
    uint16_t rate_ = 0;
    unsigned bits_ = 16, channels_ = 1, frame_ = 2;
    unsigned volume_ = 4095, pan_ = 7;
    std::deque<Buf> held_;    // front plays
    uint64_t seg_start_ = 0;  // when the front buffer started (or resumed)
    uint32_t pos0_ = 0;       // its bytes played before seg_start_
    uint32_t done_ = 0;       // its bytes already read out
    std::deque<Pending> pending_;
    unsigned fmt_rate_ = 0, fmt_bits_ = 16, fmt_channels_ = 1;
    bool fmt_set_ = false;
    // card memory: start -> size
    std::map<uint32_t, uint32_t> card_;
    Sha256 pcm_hash_;
    uint64_t pcm_count_ = 0;

    // the callback in progress: what it interrupted and what it returned
    bool in_callback_ = false;
    int cb_reason_ = 0, cb_voice_ = 0;
    uint16_t cb_bp_ = 0, cb_si_ = 0, cb_di_ = 0, cb_result_ = 0;
    uint64_t cb_icount_ = 0, cb_t_us_ = 0;
    bool cb_kept_ = false;  // its entry is in Result::callbacks
    Pending cb_pending_{};
};

}  // namespace pcsim
