// PVSB.COM's installer and remover (not resident): the settings from
// BLASTER and the switches, the card checks, the vectors, the one-line
// report and going resident; PVSB /U takes it all back.
#include "dos/port.h"
#include "dos/regs.h"
#include "sb/pvsb.h"

extern "C" int main();

namespace {

// main() hands these to DOS as the exit code. kOk must stay 0: install() takes any nonzero result
// from the two settings readers as a reason to stop.
enum exit_code : uint8_t {
    kOk = 0,
    kBadValue = 1,    // a switch or a BLASTER value is wrong
    kIncomplete = 2,  // no BLASTER, or no A, I or D anywhere
    kNoCard = 3,      // no DSP at the port, or one older than 4.00
    kLoaded = 4,      // a driver's signature is already on a vector
    kNoVector = 5,    // the vector asked for, or every one, is taken
    kNotLoaded = 6,   // /U with no PVSB resident
    kTakenOver = 7,   // /U while a later program holds one of our vectors
};

constexpr uint8_t kFirstVector = 0x78, kLastVector = 0x7F;

// ---- DOS ----

void clear(regs& r) {
    // Every segment register gets our own data segment after the zeroing, so a near address put in
    // DX works as DS:DX without further setup.
    uint8_t* p = reinterpret_cast<uint8_t*>(&r);
    for (unsigned i = 0; i < sizeof r; ++i) p[i] = 0;
    r.ds = r.es = r.fs = r.gs = my_ds();
}

void dos(regs& r) { intcall(0x21, &r, &r); }

// One message is gathered here by the put functions and sent by say(), which empties it for the
// next one.
char line[160];
uint16_t line_len;

// Text that does not fit is cut off. The 3 bytes held back leave room for the CR and LF that say()
// appends without a check.
void put(const char* s) {
    while (*s && line_len < sizeof line - 3) line[line_len++] = *s++;
}
// Fills from the right and keeps leading zeros; higher digits of v are lost. At most 4 digits fit
// in t.
void put_hex(uint16_t v, int digits) {
    char t[5];
    for (int i = digits - 1; i >= 0; --i, v >>= 4) t[i] = "0123456789ABCDEF"[v & 15];
    t[digits] = 0;
    put(t);
}
// Ten digits hold the largest 32-bit value. The loop body runs before the test, so 0 still prints
// as "0".
void put_dec(uint32_t v) {
    char t[11];
    int i = 10;
    t[i] = 0;
    do t[--i] = char('0' + v % 10);
    while (v /= 10);
    put(t + i);
}
// The line so far, with a line end, to standard output.
void say() {
    line[line_len++] = '\r';
    line[line_len++] = '\n';
    regs r;
    clear(r);
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = line_len;
    r.dx = uint16_t(uintptr_t(line));
    dos(r);
    line_len = 0;
}
// Prints the message gathered so far and passes the code through, so a caller can report and leave
// in one return.
uint8_t fail(exit_code code) {
    say();
    return code;
}

far_ptr get_vector(uint8_t n) {
    regs r;
    clear(r);
    r.ax = uint16_t(0x3500 | n);
    dos(r);
    return make_far(r.es, r.bx);
}
// DOS function 25h takes the new handler in DS:DX, so DS is replaced here after clear() has set it
// to ours.
void set_vector(uint8_t n, far_ptr p) {
    regs r;
    clear(r);
    r.ax = uint16_t(0x2500 | n);
    r.ds = far_seg(p);
    r.dx = far_off(p);
    dos(r);
}

bool far_equal(far_ptr p, const char* s, uint16_t n) {
    for (uint16_t i = 0; i < n; ++i)
        if (peek<uint8_t>(p + i) != uint8_t(s[i])) return false;
    return true;
}
// A .COM program's segment starts at its PSP and its code at 100h, so the segment of a vector is
// enough to find the mark at a fixed offset; the vector's own offset plays no part.
bool has_signature(uint16_t seg) { return far_equal(make_far(seg, 0x103), "PALVOREN", 8); }
bool is_pvsb(uint16_t seg) { return has_signature(seg) && far_equal(make_far(seg, 0x10B), "PVSB", 4); }

// ---- settings ----

struct settings {
    // 0 for base and vector and 0xFF for the channels and the IRQ mean "not given"; 0 could not
    // serve for DMA, where channel 0 is valid. Only the MPU-401 port has a real default.
    uint16_t base = 0, mpu = 0x330, vector = 0;
    uint8_t irq = 0xFF, dma = 0xFF, hdma = 0xFF;
    bool unload = false;
};

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// A number in base 16 or 10 from s up to a blank or the end; false when
// there is none or it is too long.
bool number(const char*& s, bool hex, uint16_t* out) {
    uint32_t v = 0;
    int digits = 0;
    for (;; ++s, ++digits) {
        char c = upper(*s);
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        v = v * (hex ? 16 : 10) + uint32_t(d);
        // Checked after each digit, so v never gets near 32-bit overflow: hex "10000" is refused
        // at its fifth digit.
        if (v > 0xFFFF) return false;
    }
    *out = uint16_t(v);
    // Trailing junk makes the whole value wrong: "5x" is refused rather than read as 5.
    return digits > 0 && (*s == 0 || *s == ' ' || *s == '\t' || *s == '/');
}

bool valid_irq(uint16_t i) { return i == 2 || i == 3 || i == 5 || i == 7 || (i >= 9 && i <= 12) || i == 15; }

// One setting, letter and value; false when the value is wrong.
bool apply(settings& s, char letter, const char*& p) {
    // number() sets v only when it gets past its range check, so each case must test its result
    // before looking at v. The caller's pointer moves past the digits read, even when the value is
    // refused.
    uint16_t v;
    switch (letter) {
    case 'A':
        if (!number(p, true, &v) || v < 0x210 || v > 0x280 || (v & 0xF)) return false;
        s.base = v;
        return true;
    case 'I':
        if (!number(p, false, &v) || !valid_irq(v)) return false;
        s.irq = uint8_t(v == 2 ? 9 : v);
        return true;
    case 'D':
        if (!number(p, false, &v) || v > 3 || v == 2) return false;
        s.dma = uint8_t(v);
        return true;
    case 'H':
        if (!number(p, false, &v) || v > 7 || v == 2 || v == 4) return false;
        s.hdma = uint8_t(v);
        return true;
    case 'P':
        if (!number(p, true, &v) || v < 0x200 || v > 0x3FE || (v & 1)) return false;
        s.mpu = v;
        return true;
    case 'V':
        if (!number(p, true, &v) || v < kFirstVector || v > kLastVector) return false;
        s.vector = v;
        return true;
    }
    return false;
}

// BLASTER=A220 I5 D1 H5 P330: any order, other letters ignored.
uint8_t read_blaster(settings& s, bool* found) {
    // The word at 2Ch in the PSP is the environment's segment; 0 means there is none, which is not
    // an error here.
    uint16_t env = peek<uint16_t>(make_far(my_ds(), 0x2C));
    *found = false;
    if (!env) return kOk;
    far_ptr p = make_far(env, 0);
    // Variables are zero-terminated strings, and an empty one ends the list. The guard limits how
    // many are looked at, should that end be missing.
    for (uint16_t guard = 0; guard < 0x7F00 && peek<uint8_t>(p); ++guard) {
        char var[128];
        uint16_t n = 0;
        for (uint8_t c; (c = peek<uint8_t>(p)) != 0; ++p)
            if (n < sizeof var - 1) var[n++] = char(c);
        var[n] = 0;
        ++p;
        // A longer variable was cut to 127 characters in var, but p has still moved past all of
        // it, so the next pass starts on the next variable.
        if (n < 8 || !far_equal(to_far(var), "BLASTER=", 8)) continue;
        *found = true;
        for (const char* q = var + 8; *q;) {
            if (*q == ' ' || *q == '\t') {
                ++q;
                continue;
            }
            // Kept because apply() moves q; the message prints the whole item from its letter on.
            const char* item = q;
            char letter = upper(*q++);
            if (letter == 'A' || letter == 'I' || letter == 'D' || letter == 'H' || letter == 'P') {
                if (!apply(s, letter, q)) {
                    put("PVSB: bad BLASTER value ");
                    for (; *item && *item != ' ' && *item != '\t'; ++item) {
                        char t[2] = {*item, 0};
                        put(t);
                    }
                    return fail(kBadValue);
                }
            }
            while (*q && *q != ' ' && *q != '\t') ++q;
        }
        break;
    }
    return kOk;
}

// Runs after read_blaster() on the same settings, so a switch overrides the BLASTER value, and the
// last of two equal switches wins.
uint8_t read_switches(settings& s) {
    char tail[128];
    // DOS leaves the length of the command tail at 80h in the PSP and the text from 81h on. The
    // limit of 126 keeps the text inside the PSP's 256 bytes and leaves room for the terminator.
    uint8_t n = peek<uint8_t>(make_far(my_ds(), 0x80));
    if (n > 126) n = 126;
    for (uint8_t i = 0; i < n; ++i) tail[i] = char(peek<uint8_t>(make_far(my_ds(), uint16_t(0x81 + i))));
    tail[n] = 0;
    for (const char* q = tail; *q;) {
        if (*q == ' ' || *q == '\t' || *q == '\r') {
            ++q;
            continue;
        }
        const char* item = q;
        bool ok = false;
        if (*q == '/') {
            char letter = upper(q[1]);
            // After a lone "/" at the end this steps past the terminator, but letter is then 0, so
            // q is not read again before the error return.
            q += 2;
            if (letter == 'U' && (*q == 0 || *q == ' ' || *q == '\t' || *q == '\r')) {
                s.unload = ok = true;
            } else if (letter) {
                // The colon is optional: /A220 and /A:220 give the same port.
                if (*q == ':') ++q;
                ok = letter != 'U' && apply(s, letter, q);
            }
        }
        if (!ok) {
            put("PVSB: bad switch ");
            for (; *item && *item != ' ' && *item != '\t' && *item != '\r'; ++item) {
                char t[2] = {*item, 0};
                put(t);
            }
            return fail(kBadValue);
        }
        while (*q && *q != ' ' && *q != '\t' && *q != '\r') ++q;
    }
    return kOk;
}

// ---- the card ----

bool mpu_reset(uint16_t port) {
    // mpu_read() takes its port from sb.mpu, so it must be set before the probe; install() puts 0
    // there again when this fails.
    sb.mpu = port;
    static const uint8_t cmds[2] = {0xFF, 0x3F};  // reset, then UART mode
    for (uint8_t cmd : cmds) {
        bool ready = false;
        // Bit 6 of the status port stays set while the MPU-401 can't take a byte. The bounded loop
        // makes an absent device a plain false instead of a hang.
        for (uint16_t i = 0; i < 2000 && !ready; ++i) ready = !(inb(port + 1) & 0x40);
        if (!ready) return false;
        outb(uint16_t(port + 1), cmd);
        // Its acknowledgement, past any byte it still held.
        uint8_t b = 0;
        bool acked = false;
        for (uint8_t tries = 0; tries < 8 && !acked; ++tries) acked = mpu_read(&b) && b == 0xFE;
        if (!acked) return false;
    }
    return true;
}

// Must run before place_buffer(), which reads dma_16 to choose between byte and word units.
void dma_ports(uint8_t ch) {
    static const uint8_t page[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
    sb.dma_chan = ch;
    sb.dma_page_port = page[ch];
    if (ch < 4) {
        sb.dma_16 = 0;
        // The first controller's registers lie one port apart, the second's two apart: channel 1
        // has address port 2 and count port 3, channel 5 has C4h and C6h.
        sb.dma_addr_port = uint16_t(ch * 2);
        sb.dma_count_port = uint16_t(ch * 2 + 1);
        sb.dma_mask_port = 0x0A;
        sb.dma_mode_port = 0x0B;
        sb.dma_ff_port = 0x0C;
    } else {
        sb.dma_16 = 1;
        sb.dma_addr_port = uint16_t(0xC0 + (ch - 4) * 4);
        sb.dma_count_port = uint16_t(0xC2 + (ch - 4) * 4);
        sb.dma_mask_port = 0xD4;
        sb.dma_mode_port = 0xD6;
        sb.dma_ff_port = 0xD8;
    }
}

// The buffer goes right after the resident part unless it would cross a
// 64 KB line there (no DMA transfer may); then it starts at the line.
// Returns the bytes kept resident from the PSP on.
uint16_t place_buffer() {
    uint16_t off = uint16_t((uintptr_t(pvsb_res_end) + 15) & ~15u);
    uint32_t lin = (uint32_t(my_ds()) << 4) + off;
    // Ending exactly on the line is allowed. With the low 16 bits of lin at FC00h, the 2048 bytes
    // would end at 10400h, so the buffer moves up by 400h to the line.
    if ((lin & 0xFFFF) + kDmaBytes > 0x10000) {
        uint16_t to_line = uint16_t(0x10000 - (lin & 0xFFFF));
        off = uint16_t(off + to_line);
        lin += to_line;
    }
    sb.buf_off = off;
    if (sb.dma_16) {
        // A 16-bit channel counts words, so address bit 16 moves into the top bit of the address
        // register and the page's lowest bit is cleared. For lin 1F000h the address is F800h and
        // the page 0. The controller makes one transfer more than its count, hence the - 1.
        sb.dma_addr = uint16_t(lin >> 1);
        sb.dma_page = uint8_t((lin >> 16) & 0xFE);
        sb.dma_count = kDmaBytes / 2 - 1;
    } else {
        sb.dma_addr = uint16_t(lin);
        sb.dma_page = uint8_t(lin >> 16);
        sb.dma_count = kDmaBytes - 1;
    }
    return uint16_t(off + kDmaBytes);
}

uint8_t unload() {
    for (uint8_t n = kFirstVector; n <= kLastVector; ++n) {
        far_ptr vec = get_vector(n);
        uint16_t seg = far_seg(vec);
        if (!is_pvsb(seg)) continue;
        // Its settings, at the same place in its segment as in ours.
        uint8_t* mine = reinterpret_cast<uint8_t*>(&sb);
        // From here on sb describes the resident copy, so dsp_reset() and the port writes below
        // reach the card it was using. The offsets come from our own image, so both copies must
        // have the same layout.
        for (uint16_t i = 0; i < sizeof sb; ++i) mine[i] = peek<uint8_t>(make_far(seg, uint16_t(uintptr_t(mine) + i)));
        // Both vectors are checked before anything is changed. Putting back an old vector under a
        // later program would cut that program out, and freeing the memory would leave it chaining
        // into nothing.
        const uint8_t held[2] = {n, sb.irq_vector};
        const far_ptr entry[2] = {make_far(seg, uint16_t(uintptr_t(pvsb_gate))),
                                  make_far(seg, uint16_t(uintptr_t(pvsb_isr)))};
        for (int i = 0; i < 2; ++i)
            if (get_vector(held[i]) != entry[i]) {
                put("PVSB: can't unload, vector ");
                put_hex(held[i], 2);
                put("h was taken over by a later program");
                return fail(kTakenOver);
            }
        // Read while the resident block still belongs to PVSB; DOS may reuse it once it is freed
        // below.
        uint16_t dropped = peek<uint16_t>(make_far(seg, uint16_t(uintptr_t(&midi_dropped))));
        // The card is reset before its interrupt handler goes, so that a voice still playing stops
        // first.
        dsp_reset();
        if (sb.mpu) {
            for (uint16_t i = 0; i < 2000; ++i)
                if (!(inb(sb.mpu + 1) & 0x40)) {
                    outb(uint16_t(sb.mpu + 1), 0xFF);
                    break;
                }
        }
        set_vector(sb.irq_vector, sb.old_irq_vector);
        // install() takes only an empty vector, so this puts back 0 and the vector counts as free
        // again.
        set_vector(n, sb.old_vector);
        regs r;
        clear(r);
        r.ax = 0x4900;
        r.es = sb.psp;
        dos(r);
        put("PVSB removed from vector ");
        put_hex(n, 2);
        put("h");
        if (dropped) {
            put(", ");
            put_dec(dropped);
            put(" MIDI bytes were dropped");
        }
        say();
        return kOk;
    }
    put("PVSB: not loaded");
    return fail(kNotLoaded);
}

// Goes resident: DOS keeps `bytes` from the PSP on. The stack moves into
// what stays, since DOS pushes on it.
[[noreturn]] void stay(uint16_t bytes) {
    // Rounds up to 16-byte paragraphs, in 32 bits so that adding 15 can't wrap when bytes is close
    // to 64 KB.
    uint16_t paras = uint16_t((uint32_t(bytes) + 15) >> 4);
    // Function 31h ends the program with exit code 0 and keeps DX paragraphs. This is how a
    // successful install leaves; it does not return through main().
    asm volatile(
        "movw %w0, %%dx\n\t"
        "movw %w1, %%sp\n\t"
        "movw $0x3100, %%ax\n\t"
        "int $0x21" ::"r"(paras),
        "r"(uint16_t(uintptr_t(pvsb_stack_top)))
        : "memory");
    __builtin_unreachable();
}

uint8_t install() {
    settings s;
    bool blaster = false;
    if (uint8_t rc = read_blaster(s, &blaster)) return rc;
    if (uint8_t rc = read_switches(s)) return rc;
    if (s.unload) return unload();
    if (!blaster && !s.base && s.irq == 0xFF && s.dma == 0xFF) {
        put("PVSB: no BLASTER variable; set BLASTER=A220 I5 D1 H5 P330 or give /A /I /D");
        return fail(kIncomplete);
    }
    if (!s.base || s.irq == 0xFF || s.dma == 0xFF) {
        put("PVSB: no ");
        put(!s.base ? "A (port)" : s.irq == 0xFF ? "I (IRQ)" : "D (DMA)");
        put(" value in BLASTER or the switches");
        return fail(kIncomplete);
    }
    // Any driver with the shared signature stops the install, not just PVSB; the second mark only
    // chooses the message.
    for (uint8_t n = kFirstVector; n <= kLastVector; ++n)
        if (has_signature(far_seg(get_vector(n)))) {
            put(is_pvsb(far_seg(get_vector(n))) ? "PVSB: already loaded at vector "
                                                : "PVSB: a sound driver is already at vector ");
            put_hex(n, 2);
            put("h");
            return fail(kLoaded);
        }
    uint8_t vector = 0;
    if (s.vector) {
        if (get_vector(uint8_t(s.vector))) {
            put("PVSB: vector ");
            put_hex(s.vector, 2);
            put("h is in use");
            return fail(kNoVector);
        }
        vector = uint8_t(s.vector);
    } else {
        // Takes the lowest free vector; a nonzero vector ends the loop.
        for (uint8_t n = kFirstVector; n <= kLastVector && !vector; ++n)
            if (!get_vector(n)) vector = n;
        if (!vector) {
            put("PVSB: no free vector in 78h..7Fh");
            return fail(kNoVector);
        }
    }

    // The DSP helpers work on sb.base, so it has to be set before the first of them is called.
    sb.base = s.base;
    sb.mpu = 0;
    if (!dsp_reset()) {
        put("PVSB: no Sound Blaster 16 at ");
        put_hex(s.base, 3);
        put("h (the DSP does not answer a reset)");
        return fail(kNoCard);
    }
    uint8_t major = 0, minor = 0;
    // Command E1h makes the DSP send its version, major byte first. A DSP that fails to answer is
    // reported with the zeros set above.
    if (!dsp_write(0xE1) || !dsp_read(&major) || !dsp_read(&minor) || major < 4) {
        put("PVSB: the DSP at ");
        put_hex(s.base, 3);
        put("h is version ");
        put_dec(major);
        put(".");
        // The minor version always shows two digits: 4 and 5 print as 4.05.
        put_dec(minor / 10);
        put_dec(minor % 10);
        put(", 4.00 or later is needed");
        return fail(kNoCard);
    }
    bool mpu = mpu_reset(s.mpu);
    // A missing MPU-401 does not stop the install; 0 tells the resident part to drop MIDI bytes.
    sb.mpu = mpu ? s.mpu : 0;

    sb.irq = s.irq;
    // IRQ 5 gives mask port 21h, bit 20h and vector 0Dh; IRQ 10, on the second controller, gives
    // A1h, bit 04h and vector 72h.
    sb.pic_mask = s.irq >= 8 ? 0xA1 : 0x21;
    sb.pic_bit = uint8_t(1 << (s.irq & 7));
    sb.irq_vector = uint8_t(s.irq >= 8 ? 0x70 + s.irq - 8 : 8 + s.irq);
    // Only H values of 5 to 7 name a 16-bit channel. With a lower H, or none, the sound goes
    // through the D channel.
    bool high = s.hdma != 0xFF && s.hdma >= 5;
    dma_ports(high ? s.hdma : s.dma);
    uint16_t keep = place_buffer();
    sb.psp = my_ds();
    sb.vector = vector;
    // Both old vectors must be saved before set_vector() replaces them below, since /U restores
    // them from here.
    sb.old_vector = get_vector(vector);
    sb.old_irq_vector = get_vector(sb.irq_vector);

    put("PVSB: SB16 DSP ");
    put_dec(major);
    put(".");
    put_dec(minor / 10);
    put_dec(minor % 10);
    put(" at ");
    put_hex(s.base, 3);
    put("h IRQ ");
    put_dec(s.irq);
    put(" DMA ");
    put_dec(s.dma);
    if (high) {
        put("/");
        put_dec(s.hdma);
    }
    if (mpu) {
        put(", MPU-401 at ");
    } else {
        put(", no MPU-401 at ");
    }
    put_hex(s.mpu, 3);
    put(mpu ? "h" : "h (MIDI dropped)");
    put(", vector ");
    put_hex(vector, 2);
    put("h, ");
    put_dec(keep);
    put(" bytes resident");
    say();

    // The handlers work from sb, so they are hooked only once it is filled in and no check can
    // fail any more.
    set_vector(sb.irq_vector, to_far(reinterpret_cast<void*>(pvsb_isr)));
    set_vector(vector, to_far(reinterpret_cast<void*>(pvsb_gate)));
    // The environment is not needed resident.
    regs r;
    clear(r);
    r.ax = 0x4900;
    r.es = peek<uint16_t>(make_far(my_ds(), 0x2C));
    if (r.es) {
        dos(r);
        // Cleared so that the PSP no longer points at memory DOS may give to another program.
        poke<uint16_t>(make_far(my_ds(), 0x2C), 0);
    }
    // Our block must hold what stays (the buffer may start past the image).
    clear(r);
    // Function 4Ah resizes the block at ES to BX paragraphs. It comes before stay() because the
    // buffer may have been moved up to a 64 KB line.
    r.ax = 0x4A00;
    r.es = my_ds();
    r.bx = uint16_t((uint32_t(keep) + 15) >> 4);
    dos(r);
    stay(keep);
}

}  // namespace

int main() { return install(); }
