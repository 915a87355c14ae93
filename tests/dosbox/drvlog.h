// Reader of the log that DRVDBL.COM (tests/fixtures/drvdbl) writes on a
// real DOS: a fixed summary, then records in the order they happened.
// Times are counts of the RTC's periodic interrupt, 1024 a second.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace drvlog {

constexpr double kRtcHz = 1024.0;

struct Summary {
    uint32_t rtc_arm = 0, rtc_now = 0;    // RTC count when armed and when dumped
    uint32_t bios_arm = 0, bios_now = 0;  // BIOS time of day (0040:006C) then
    uint16_t free_arm = 0, free_now = 0;  // largest free DOS block, paragraphs
    uint16_t kb_head = 0, kb_tail = 0;    // keyboard buffer at the dump
    uint16_t pit_max = 0;                 // largest timer count read at the dump
    uint16_t keys_left = 0;               // scheduled keys never put in the buffer
    uint16_t overflow = 0;                // the log ran out of room
    uint16_t card_allocs = 0, card_frees = 0, card_bad = 0, card_live = 0;
    uint16_t null_callback = 0;           // function 0 with a null callback
    uint32_t played = 0, played_fnv = 0;  // bytes the voice played, their FNV-1a
    uint32_t log_len = 0;
    std::array<uint8_t, 32> vec_changed{};  // a bit a vector: changed since armed
    uint16_t pit_reads = 0;
    uint16_t vector = 0;                       // where the double sits
    uint16_t exits = 0;                        // programs that ended since arming
    uint16_t exit_blocks = 0, exit_paras = 0;  // DOS blocks they held as they ended

    bool changed(int v) const { return vec_changed[size_t(v) / 8] >> (v % 8) & 1; }
};

struct Call {
    uint32_t t;
    uint16_t ax, bx, cx, dx, si, di, es, ds, pit, out_ax, out_dx;
    uint32_t extra;                    // function 10: FNV-1a of the track bytes
    std::array<uint8_t, 28> record{};  // function 0: the sound record
};
struct MidiByte {
    uint32_t t;
    uint16_t cx;
    uint8_t byte() const { return uint8_t(cx); }
};
struct Callback {
    uint32_t t;
    uint16_t reason, voice, result;
    uint16_t broke;  // bit 0 DS, 1 BP, 2 SI, 3 DI, 4 SS, 5 SP not kept; 6 wrote out-parameters answering no;
                     // 7 asked DOS (INT 21h) or the BIOS (INT 10h, 16h) for a service;
                     // 8 changed the high half of a 32-bit general register
    uint32_t out_buf, out_size;
    uint16_t out_rate;
    uint32_t played;  // bytes played when it was called
};

// One entry in the order the double saw things.
struct Event {
    enum Kind { kCall, kMidi, kCallback } kind;
    size_t index;  // into calls, midi or callbacks
};

struct Log {
    Summary sum;
    std::vector<Call> calls;  // every call but function 16
    std::vector<MidiByte> midi;
    std::vector<Callback> callbacks;
    std::vector<Event> order;
    std::string error;  // empty when the file read whole
};

inline uint32_t fnv1a(const uint8_t* p, size_t n, uint32_t h = 0x811C9DC5u) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x01000193u;
    return h;
}

namespace detail {
struct Cursor {
    const std::vector<uint8_t>& b;
    size_t at;
    uint16_t u16(size_t off) const { return uint16_t(b[at + off] | b[at + off + 1] << 8); }
    uint32_t u32(size_t off) const { return u16(off) | uint32_t(u16(off + 2)) << 16; }
};
}  // namespace detail

constexpr size_t kSummaryBytes = 8 + 16 + 24 + 8 + 4 + 32 + 4 + 6;

inline Log parse(const std::vector<uint8_t>& b) {
    Log log;
    if (b.size() < kSummaryBytes || std::memcmp(b.data(), "DRVLOG01", 8) != 0) {
        log.error = "no DRVLOG01 summary (" + std::to_string(b.size()) + " bytes)";
        return log;
    }
    detail::Cursor c{b, 8};
    Summary& s = log.sum;
    s.rtc_arm = c.u32(0);
    s.rtc_now = c.u32(4);
    s.bios_arm = c.u32(8);
    s.bios_now = c.u32(12);
    s.free_arm = c.u16(16);
    s.free_now = c.u16(18);
    s.kb_head = c.u16(20);
    s.kb_tail = c.u16(22);
    s.pit_max = c.u16(24);
    s.keys_left = c.u16(26);
    s.overflow = c.u16(28);
    s.card_allocs = c.u16(30);
    s.card_frees = c.u16(32);
    s.card_bad = c.u16(34);
    s.card_live = c.u16(36);
    s.null_callback = c.u16(38);
    s.played = c.u32(40);
    s.played_fnv = c.u32(44);
    s.log_len = c.u32(48);
    std::memcpy(s.vec_changed.data(), &b[c.at + 52], 32);
    s.pit_reads = c.u16(84);
    s.vector = c.u16(86);
    s.exits = c.u16(88);
    s.exit_blocks = c.u16(90);
    s.exit_paras = c.u16(92);
    size_t at = kSummaryBytes;
    while (at < b.size()) {
        if (at + 2 > b.size() || b[at + 1] < 2 || at + b[at + 1] > b.size()) {
            log.error = "cut record at byte " + std::to_string(at);
            return log;
        }
        detail::Cursor r{b, at};
        size_t len = b[at + 1];
        switch (b[at]) {
        case 'C': {
            if (len < 32) break;
            Call k{r.u32(2),  r.u16(6),  r.u16(8),  r.u16(10), r.u16(12), r.u16(14), r.u16(16),
                   r.u16(18), r.u16(20), r.u16(22), r.u16(24), r.u16(26), r.u32(28), {}};
            log.calls.push_back(k);
            log.order.push_back({Event::kCall, log.calls.size() - 1});
            break;
        }
        case 'R':  // belongs to the function 0 call before it
            if (len == 30 && !log.calls.empty()) std::memcpy(log.calls.back().record.data(), &b[at + 2], 28);
            break;
        case 'M':
            log.midi.push_back({r.u32(2), r.u16(6)});
            log.order.push_back({Event::kMidi, log.midi.size() - 1});
            break;
        case 'B':
            log.callbacks.push_back(
                {r.u32(2), r.u16(6), r.u16(8), r.u16(10), r.u16(12), r.u32(14), r.u32(18), r.u16(22), r.u32(24)});
            log.order.push_back({Event::kCallback, log.callbacks.size() - 1});
            break;
        default:
            log.error = "unknown record '" + std::string(1, char(b[at])) + "' at byte " + std::to_string(at);
            return log;
        }
        at += len;
    }
    if (at - kSummaryBytes != s.log_len) log.error = "log length differs from the summary";
    return log;
}

}  // namespace drvlog
