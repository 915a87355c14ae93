// PVSB's resident part: the driver functions, the digital voice that the
// card's interrupt feeds from the program's buffers, the MIDI bytes and
// the notional card memory. Everything here stays resident; it calls
// nothing outside the res_* files.
#include "dos/port.h"
#include "dos/regs.h"
#include "driver/voice_law.h"
#include "sb/pvsb.h"

extern "C" {
sb_config sb;
uint16_t midi_dropped, dsp_timeouts;

// Shared with res_entry.S.
uint8_t busy;
uint16_t caller_ss;
uint32_t caller_esp;
regs gate_regs;
uint16_t v_number;
far_ptr v_callback;
far_ptr cb_buf;
uint32_t cb_size;
uint16_t cb_rate;
uint32_t gain_l, gain_r;
uint8_t copy_mode;
uint16_t src_seg, src_off;

__attribute__((regparm(1))) uint16_t pvsb_call_back(uint16_t reason);
__attribute__((regparm(2))) void pvsb_copy(uint16_t dst, uint16_t frames);
void gate_dispatch();
void isr_main();
void isr_ack();
}

namespace {

enum : uint8_t { kIdle, kPlaying };

// A program buffer: where its bytes are (segment normalised so that the
// offset stays small), how many are left, the rate it plays at.
struct piece {
    uint16_t seg, off;
    uint32_t len;
    uint16_t rate;
};

struct voice_state {
    uint8_t state;
    uint8_t paused;
    uint8_t draining;  // the data has ended: last_half holds the last of it
    uint8_t last_half;
    uint8_t play_half;  // the half the card plays now
    uint8_t have_cur, have_next;
    uint8_t in_frame;  // bytes of one source frame
    uint8_t pic_was_masked;
    uint8_t cascade_was_masked;
    uint16_t rate, pending_rate;
    uint16_t volume, pan;
    piece cur, next;
};
voice_state v;
uint16_t voice_counter;

// Notional card memory: an SB16 has none, so addresses come from a pool of
// 16 blocks of 64 KB, block n at (n + 1) * 10000h; a bit a block in use.
uint16_t pool_used;

}  // namespace

// ---- ports ----

bool dsp_write(uint8_t val) {
    for (uint16_t i = 0; i < kPortWait; ++i)
        if (!(inb(sb.base + 0xC) & 0x80)) {
            outb(sb.base + 0xC, val);
            return true;
        }
    ++dsp_timeouts;
    return false;
}

// Acknowledge every kind of interrupt the card has raised: a 16-bit
// transfer's last interrupt may be flagged as 8-bit.
void mixer_ack() {
    outb(sb.base + 4, 0x82);
    uint8_t st = inb(sb.base + 5);
    if (st & 1) inb(sb.base + 0xE);
    if (st & 2) inb(sb.base + 0xF);
    if ((st & 4) && sb.mpu) inb(sb.mpu);
}

bool mpu_put(uint8_t val) {
    if (sb.mpu) {
        for (uint16_t i = 0; i < kPortWait; ++i)
            if (!(inb(sb.mpu + 1) & 0x40)) {
                outb(sb.mpu, val);
                return true;
            }
    }
    ++midi_dropped;
    return false;
}

namespace {

void eoi() {
    if (sb.irq >= 8) outb(0xA0, 0x20);
    outb(0x20, 0x20);
}

void set_gains() {
    gain_l = voice_law::gain(v.volume, v.pan, 0);
    gain_r = voice_law::gain(v.volume, v.pan, 1);
    copy_mode = uint8_t((copy_mode & 3) | (gain_l == voice_law::kUnity && gain_r == voice_law::kUnity ? 0 : 4));
}

piece take_out_params() {
    piece p;
    uint32_t lin = (uint32_t(far_seg(cb_buf)) << 4) + far_off(cb_buf);
    p.seg = uint16_t(lin >> 4);
    p.off = uint16_t(lin & 15);
    p.len = cb_size;
    p.rate = cb_rate;
    return p;
}

// Reason 1: the next buffer, into v.next.
void ask_next() {
    if (pvsb_call_back(1)) {
        v.next = take_out_params();
        v.have_next = 1;
    }
}

// The next buffer becomes the one played, and the one after is asked for.
bool take_next() {
    if (!v.have_next) ask_next();
    if (!v.have_next) return false;
    v.cur = v.next;
    v.have_cur = 1;
    v.have_next = 0;
    if (v.cur.rate && v.cur.rate != v.rate) v.pending_rate = v.cur.rate;
    ask_next();
    return true;
}

void fill_half(uint8_t h) {
    uint16_t dst = uint16_t(sb.buf_off + (h ? kHalfBytes : 0));
    uint16_t frames = kHalfFrames;
    if (!v.paused && !v.draining) {
        while (frames) {
            uint32_t have = v.have_cur ? v.cur.len / v.in_frame : 0;
            if (have) {
                uint16_t n = have < frames ? uint16_t(have) : frames;
                src_seg = v.cur.seg;
                src_off = v.cur.off;
                pvsb_copy(dst, n);
                dst = uint16_t(dst + n * 4);
                frames = uint16_t(frames - n);
                v.cur.len -= uint32_t(n) * v.in_frame;
                v.cur.seg = uint16_t(src_seg + (src_off >> 4));
                v.cur.off = src_off & 15;
                if (v.cur.len >= v.in_frame) continue;
            }
            // The buffer is played (a part frame at its end is dropped).
            if (v.have_cur) {
                v.have_cur = 0;
                pvsb_call_back(2);
            }
            if (!take_next()) {
                v.draining = 1;
                v.last_half = h;
                break;
            }
        }
    }
    uint16_t* p = reinterpret_cast<uint16_t*>(dst);
    for (uint16_t i = 0; i < frames * 2; ++i) p[i] = 0;
}

void dsp_rate(uint16_t rate) {
    dsp_write(0x41);
    dsp_write(uint8_t(rate >> 8));
    dsp_write(uint8_t(rate));
}

void start_card() {
    // The DMA channel: auto-initialised, single mode, memory to card.
    uint8_t c = sb.dma_chan & 3;
    outb(sb.dma_mask_port, uint8_t(4 | c));
    outb(sb.dma_ff_port, 0);
    outb(sb.dma_mode_port, uint8_t(0x58 | c));
    outb(sb.dma_addr_port, uint8_t(sb.dma_addr));
    outb(sb.dma_addr_port, uint8_t(sb.dma_addr >> 8));
    outb(sb.dma_page_port, sb.dma_page);
    outb(sb.dma_count_port, uint8_t(sb.dma_count));
    outb(sb.dma_count_port, uint8_t(sb.dma_count >> 8));
    outb(sb.dma_mask_port, c);
    dsp_write(0xD1);  // speaker on
    dsp_rate(v.rate);
    // 16-bit output, auto-initialised, FIFO on; stereo, signed; a block
    // is one half, counted in samples.
    dsp_write(0xB6);
    dsp_write(0x30);
    constexpr uint16_t kBlock = kHalfBytes / 2 - 1;
    dsp_write(uint8_t(kBlock));
    dsp_write(uint8_t(kBlock >> 8));
    // The IRQ, unmasked while the voice plays.
    uint8_t m = inb(sb.pic_mask);
    v.pic_was_masked = m & sb.pic_bit;
    outb(sb.pic_mask, uint8_t(m & ~sb.pic_bit));
    v.cascade_was_masked = 0;
    if (sb.irq >= 8) {
        uint8_t mm = inb(0x21);
        v.cascade_was_masked = mm & 4;
        outb(0x21, uint8_t(mm & ~4));
    }
}

void stop_card() {
    dsp_write(0xD5);  // halt 16-bit DMA
    dsp_write(0xD9);  // and leave auto-initialised mode
    outb(sb.dma_mask_port, uint8_t(4 | (sb.dma_chan & 3)));
    mixer_ack();
    if (v.pic_was_masked) outb(sb.pic_mask, uint8_t(inb(sb.pic_mask) | sb.pic_bit));
    if (v.cascade_was_masked) outb(0x21, uint8_t(inb(0x21) | 4));
}

// Every buffer held goes back, then reason 0 ends the voice.
void end_voice() {
    stop_card();
    v.state = kIdle;
    if (v.have_cur) {
        v.have_cur = 0;
        pvsb_call_back(2);
    }
    if (v.have_next) {
        v.have_next = 0;
        pvsb_call_back(2);
    }
    pvsb_call_back(0);
}

int16_t start_voice(far_ptr rec) {
    if (v.state != kIdle) return -1;
    uint16_t rate = peek<uint16_t>(rec + 19);
    far_ptr cb = peek<uint32_t>(rec + 24);
    if (!rate || !cb) return -1;
    uint8_t type = peek<uint8_t>(rec + 23);
    bool eight = type & 5, stereo = type & 8;
    copy_mode = uint8_t((eight ? 1 : 0) | (stereo ? 2 : 0));
    v.in_frame = uint8_t((eight ? 1 : 2) * (stereo ? 2 : 1));
    v.volume = peek<uint16_t>(rec + 17);
    v.pan = peek<uint8_t>(rec + 16);
    set_gains();
    v_callback = cb;
    if (++voice_counter > 0x7FFF) voice_counter = 1;
    v_number = voice_counter;
    v.rate = rate;
    v.pending_rate = 0;
    cb_buf = peek<uint32_t>(rec);
    cb_size = peek<uint32_t>(rec + 8);
    cb_rate = rate;
    v.cur = take_out_params();
    v.have_cur = 1;
    v.have_next = 0;
    v.paused = 0;
    v.draining = 0;
    v.play_half = 0;
    v.state = kPlaying;
    ask_next();
    fill_half(0);
    fill_half(1);
    mixer_ack();
    start_card();
    return int16_t(v_number);
}

bool is_voice(uint16_t n) { return v.state == kPlaying && n == v_number; }

void silence_channels() {
    for (uint8_t ch = 0; ch < 16; ++ch) {
        mpu_put(uint8_t(0xB0 | ch));
        mpu_put(0x7B);  // all notes off
        mpu_put(0);
    }
}

uint32_t allocate(uint32_t bytes) {
    if (!bytes || bytes > 0x10000) return 0;
    for (uint8_t n = 0; n < 16; ++n)
        if (!(pool_used & (1u << n))) {
            pool_used = uint16_t(pool_used | (1u << n));
            return uint32_t(n + 1) << 16;
        }
    return 0;
}

void release(uint32_t addr) {
    if (!(addr & 0xFFFF) && addr && addr <= 0x100000) pool_used = uint16_t(pool_used & ~(1u << ((addr >> 16) - 1)));
}

}  // namespace

extern "C" void gate_dispatch() {
    regs& r = gate_regs;
    uint32_t bxdx = uint32_t(r.bx) << 16 | r.dx;
    switch (r.ax) {
    case 0: r.ax = uint16_t(start_voice(make_far(r.es, r.di))); break;
    case 2:
        if (is_voice(r.cx)) {
            v.pan = r.bx;
            set_gains();
        }
        break;
    case 3:
        if (is_voice(r.cx)) {
            v.volume = r.bx;
            set_gains();
        }
        break;
    case 5:
        if (is_voice(r.cx)) v.paused = 1;
        break;
    case 6:
        if (is_voice(r.cx)) v.paused = 0;
        break;
    case 7:
        if (is_voice(r.cx)) end_voice();
        break;
    case 16: mpu_put(uint8_t(r.cx)); break;
    case 18:
    case 27: silence_channels(); break;
    case 19: {
        uint32_t a = allocate(bxdx);
        r.ax = uint16_t(a);
        r.dx = uint16_t(a >> 16);
        break;
    }
    case 20: release(bxdx); break;
    default: break;  // 10, 14, 26: a General MIDI synthesizer holds every patch
    }
}

// A half has been played: fill it again, or end once the last data has
// been heard.
extern "C" void isr_main() {
    outb(sb.base + 4, 0x82);
    uint8_t st = inb(sb.base + 5);
    if (st & 1) inb(sb.base + 0xE);
    if (st & 2) inb(sb.base + 0xF);
    if ((st & 4) && sb.mpu) inb(sb.mpu);
    if ((st & 3) && v.state == kPlaying) {
        uint8_t h = v.play_half;
        v.play_half ^= 1;
        if (v.draining && h == v.last_half) {
            end_voice();
        } else {
            fill_half(h);
            if (v.pending_rate) {
                v.rate = v.pending_rate;
                v.pending_rate = 0;
                dsp_rate(v.rate);
            }
        }
    }
    eoi();
}

extern "C" void isr_ack() {
    mixer_ack();
    eoi();
}
