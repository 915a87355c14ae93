// PVSB.COM's figures: its resident size, the half-buffer latency at
// 44.1 kHz 16-bit stereo, the instructions its interrupt handler runs per
// half-buffer (the copy apart) and those its copy runs per byte, and the
// file's size. The resident part runs on the emulator's CPU alone, with
// the card's ports answering as an SB16 that is always ready and a
// callback that hands out 4096-byte buffers, as PVWAV's ring does.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The segments lie 0x1000 paragraphs, or 64 KB, apart, so none overlaps another and all fit in the
// 1 MB the Machine maps.
constexpr uint32_t kSeg = 0x1000;       // PVSB's segment
constexpr uint32_t kStubSeg = 0x2000;   // the program's callback: int FEh; retf
constexpr uint32_t kDataSeg = 0x3000;   // the program's buffer and sound record
constexpr uint32_t kTrampSeg = 0x4000;  // far calls into PVSB, then hlt
constexpr uint32_t kStackSeg = 0x5000;
constexpr uint32_t kHalfBytes = 1024, kDmaBytes = 2048;

// Takes the symbols and their hexadecimal addresses from the linker's map. A file that can't be
// opened gives an empty map, which main then reports as a missing symbol.
std::map<std::string, uint32_t> read_map(const fs::path& p) {
    std::map<std::string, uint32_t> m;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) {
        std::istringstream s(l);
        std::string addr, name, extra;
        // A symbol line is an address and a name, with either nothing after them or an "=" for an
        // assigned symbol. Section lines, whose third word is something else, are dropped here.
        if (!(s >> addr >> name) || addr.rfind("0x", 0) != 0 || (s >> extra && extra != "=")) continue;
        // Of the assigned symbols only this one is kept; any other name must stand alone on its
        // line.
        if (name == "pvsb_res_end") m[name] = uint32_t(std::stoul(addr, nullptr, 16));
        else if (extra.empty()) m[name] = uint32_t(std::stoul(addr, nullptr, 16));
    }
    return m;
}

class Machine {
public:
    // The order matters: memory must be mapped before anything is written to it, and configure
    // writes into the loaded image, so it comes last. It looks symbols up with at(), which throws
    // when one is absent; main checks the names beforehand.
    Machine(const std::vector<uint8_t>& com, const std::map<std::string, uint32_t>& sym) : sym_(sym) {
        if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc_) != UC_ERR_OK) throw std::runtime_error("uc_open");
        uc_mem_map(uc_, 0, 1 << 20, UC_PROT_ALL);
        // A .COM image starts at offset 100h, behind the PSP.
        uc_mem_write(uc_, kSeg * 16 + 0x100, com.data(), com.size());
        const uint8_t stub[] = {0xCD, 0xFE, 0xCB};
        uc_mem_write(uc_, kStubSeg * 16, stub, sizeof stub);
        uc_hook h;
        // A begin address above the end address, here 1 and 0, makes a Unicorn hook apply to all
        // addresses.
        uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Machine::on_in), this, 1, 0, UC_X86_INS_IN);
        uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Machine::on_out), this, 1, 0, UC_X86_INS_OUT);
        uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Machine::on_int), this, 1, 0);
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::on_code), this, 1, 0);
        configure();
    }
    ~Machine() { uc_close(uc_); }

    // all counts every instruction of a call, those of the copy included; main takes the other two
    // fields off it to get the handler's own share.
    struct Count {
        uint64_t all = 0, copy = 0, callback = 0;
    };

    // Function 0 with a record of the given type, volume and pan.
    Count start_voice(uint8_t type, uint16_t volume) {
        uint8_t rec[28] = {};
        put32(rec + 0, kDataSeg << 16);  // the buffer at kDataSeg:0
        put32(rec + 8, 4096);
        rec[16] = 7;
        put16(rec + 17, volume);
        put16(rec + 19, 44100);
        rec[23] = type;
        // A far pointer with the segment in the high word and offset 0, where the callback stub
        // lies.
        put32(rec + 24, kStubSeg << 16);
        uc_mem_write(uc_, kDataSeg * 16 + 0x2000, rec, sizeof rec);
        uint16_t ax = 0, es = kDataSeg, di = 0x2000;
        uc_reg_write(uc_, UC_X86_REG_AX, &ax);
        uc_reg_write(uc_, UC_X86_REG_ES, &es);
        uc_reg_write(uc_, UC_X86_REG_DI, &di);
        return far_call(sym_.at("pvsb_gate"), false);
    }
    // One interrupt of the card: a half-buffer has played.
    Count interrupt() { return far_call(sym_.at("pvsb_isr"), true); }
    // Holds the answer only until the next far_call, since the registers live on in the engine
    // between runs.
    uint16_t result_ax() {
        uint16_t ax;
        uc_reg_read(uc_, UC_X86_REG_AX, &ax);
        return ax;
    }

private:
    static void put16(uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
    static void put32(uint8_t* p, uint32_t v) {
        // put16 keeps only the low 16 bits of its argument, so the high word needs no masking off
        // here.
        put16(p, v);
        put16(p + 2, v >> 16);
    }
    void poke(uint32_t lin, const void* p, size_t n) { uc_mem_write(uc_, lin, p, n); }

    // The installer's work: the settings of an SB16 at 220h, IRQ 7, DMA 5.
    void configure() {
        uint8_t c[44] = {};
        put16(c + 0, 0x220);
        put16(c + 2, 0x330);
        // Port 21h is the first interrupt controller's mask register, and 80h below is its bit for
        // IRQ 7, 1 << 7.
        put16(c + 4, 0x21);
        c[6] = 0x80;
        c[7] = 7;
        c[8] = 5;
        c[9] = 1;
        // Channel 5's address, count and page ports, then the mask, mode and flip-flop ports of
        // the 16-bit DMA controller.
        const uint16_t ports[6] = {0xC4, 0xC6, 0x8B, 0xD4, 0xD6, 0xD8};
        for (int i = 0; i < 6; ++i) put16(c + 10 + 2 * i, ports[i]);
        // The DMA buffer starts at the first paragraph boundary past the resident part: an end of
        // 0C35h gives 0C40h. main rounds the same way for the resident size.
        uint32_t buf = (sym_.at("pvsb_res_end") + 15) & ~15u;
        uint32_t lin = kSeg * 16 + buf;
        // A 16-bit DMA channel counts in words, so it takes the linear address halved. With buf =
        // 0C40h, lin is 10C40h and the word address 8620h.
        put16(c + 22, lin >> 1);
        // The controller wants the number of words less one: 2048 / 2 - 1 = 1023.
        put16(c + 24, kDmaBytes / 2 - 1);
        // Bit 16 of the address already went into the halved word address, so the page register's
        // lowest bit is cleared: for 10C40h the page is 0, not 1.
        c[26] = uint8_t((lin >> 16) & 0xFE);
        put16(c + 28, buf);
        put16(c + 30, kSeg);
        c[32] = 0x78;
        c[33] = 0x0F;
        poke(kSeg * 16 + sym_.at("sb"), c, sizeof c);
    }

    // Runs one routine of PVSB to its return and gives the instructions it took. A small
    // trampoline makes the far call, and emulation stops when control comes back to the hlt behind
    // it. Memory is kept from call to call, so the driver's state carries over from start_voice to
    // each interrupt.
    Count far_call(uint32_t off, bool as_interrupt) {
        std::vector<uint8_t> t;
        // With the flags below the far return address, the handler's iret finds its three words.
        // The gate returns with retf and must not have them.
        if (as_interrupt) t.push_back(0x9C);  // pushf: the frame an interrupt makes
        t.insert(t.end(), {0x9A, uint8_t(off), uint8_t(off >> 8), uint8_t(kSeg), uint8_t(kSeg >> 8), 0xF4});
        poke(kTrampSeg * 16, t.data(), t.size());
        // DS holds the trampoline's segment, not PVSB's, as a real interrupt would find some other
        // program's data segment.
        uint16_t cs = kTrampSeg, ss = kStackSeg, ds = kTrampSeg;
        uint32_t esp = 0xFFF0;
        uc_reg_write(uc_, UC_X86_REG_SS, &ss);
        uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
        uc_reg_write(uc_, UC_X86_REG_DS, &ds);
        // Must be set before uc_emu_start, which takes a linear address and works out IP from it
        // and CS.
        uc_reg_write(uc_, UC_X86_REG_CS, &cs);
        count_ = {};
        counting_ = true;
        // The end address is that of the hlt, the last byte of the trampoline, so the hlt itself
        // is neither run nor counted.
        uc_err e = uc_emu_start(uc_, kTrampSeg * 16, kTrampSeg * 16 + t.size() - 1, 0, 0);
        // Switched off before the error check, so a failed run doesn't leave counting on.
        counting_ = false;
        if (e != UC_ERR_OK) throw std::runtime_error(std::string("emulation: ") + uc_strerror(e));
        // The pushf and the far call, or the far call alone.
        count_.all -= as_interrupt ? 2 : 1;  // the trampoline's own
        return count_;
    }

    static uint32_t on_in(uc_engine* uc, uint32_t port, int, void* self) {
        auto* m = static_cast<Machine*>(self);
        switch (port) {
        // The mixer answers for the register last selected through port 224h; 82h is its interrupt
        // status, where bit 1 stands for 16-bit DMA.
        case 0x225: return m->mixer_reg_ == 0x82 ? 0x02 : 0;  // a 16-bit transfer's interrupt
        // AAh is the byte a DSP gives after a successful reset, and bit 7 of 22Eh says that a byte
        // is waiting.
        case 0x22A: return 0xAA;
        case 0x22E: return 0x80;
        case 0x21: return 0xFF;
        default: return 0;  // the DSP and the MPU-401 always ready
        }
        (void)uc;
    }
    // Only the mixer's index is remembered. DMA and DSP writes have no effect, so no sound
    // advances by itself and main has to call interrupt() for each half.
    static void on_out(uc_engine*, uint32_t port, int, uint32_t value, void* self) {
        if (port == 0x224) static_cast<Machine*>(self)->mixer_reg_ = uint8_t(value);
    }
    // The callback: reason 1 gets the next 4096-byte buffer.
    static void on_int(uc_engine* uc, uint32_t intno, void* self) {
        if (intno != 0xFE) return;
        auto* m = static_cast<Machine*>(self);
        uint16_t ss, sp;
        uc_reg_read(uc, UC_X86_REG_SS, &ss);
        uc_reg_read(uc, UC_X86_REG_SP, &sp);
        uint8_t a[20];
        // The far return address takes the first 4 bytes at SP, so a[0] is the first argument.
        uc_mem_read(uc, ss * 16u + sp + 4, a, sizeof a);  // past the far return (the hook takes the int: no frame)
        // Reads a little-endian word of the arguments: the reason at 0, then far pointers at 4, 8
        // and 12, offset before segment.
        auto w = [&](int o) { return uint32_t(a[o] | a[o + 1] << 8); };
        uint16_t reason = uint16_t(w(0)), ax = 0;
        // The answers go through the caller's three pointers, and AX = 1 says that a buffer was
        // given. It is the same buffer each time, so the sound never runs out. For other reasons
        // AX is 0.
        if (reason == 1) {
            uint32_t buf = kDataSeg << 16, size = 4096;
            uint16_t rate = 44100;
            uc_mem_write(uc, w(6) * 16 + w(4), &buf, 4);
            uc_mem_write(uc, w(10) * 16 + w(8), &size, 4);
            uc_mem_write(uc, w(14) * 16 + w(12), &rate, 2);
            ax = 1;
        }
        uc_reg_write(uc, UC_X86_REG_AX, &ax);
        ++m->count_.callback;
    }
    // Called once per instruction. The addresses are linear, so the symbols, which are offsets in
    // PVSB's segment, get kSeg * 16 added before the compare.
    static void on_code(uc_engine*, uint64_t addr, uint32_t, void* self) {
        auto* m = static_cast<Machine*>(self);
        if (!m->counting_) return;
        ++m->count_.all;
        uint64_t lo = kSeg * 16 + m->sym_.at("pvsb_copy"), hi = kSeg * 16 + m->sym_.at("pvsb_copy_end");
        // pvsb_copy_end is the first address past the copy and doesn't count as part of it.
        if (addr >= lo && addr < hi) ++m->count_.copy;
        if (addr >= kStubSeg * 16 && addr < kStubSeg * 16 + 3) ++m->count_.callback;
    }

    uc_engine* uc_ = nullptr;
    std::map<std::string, uint32_t> sym_;
    Count count_;
    bool counting_ = false;
    uint8_t mixer_reg_ = 0;
};

struct Mode {
    const char* name;
    uint8_t type;
    uint16_t volume;
    // Turns bytes sent to the card into bytes read from the program: a frame is always 4 bytes at
    // the card, but 1 to 4 in the source.
    unsigned source_bytes_per_frame;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pvsb_bench BUILD_DIR\n");
        return 2;
    }
    fs::path build = argv[1];
    std::ifstream in(build / "PVSB.COM", std::ios::binary);
    std::vector<uint8_t> com{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto sym = read_map(build / "PVSB.map");
    // Checked up front because Machine looks these names up with at(), which would throw on a
    // missing one.
    for (const char* s : {"pvsb_gate", "pvsb_isr", "pvsb_copy", "pvsb_copy_end", "sb", "pvsb_res_end"})
        if (!sym.count(s)) {
            std::fprintf(stderr, "pvsb_bench: %s not in PVSB.map\n", s);
            return 1;
        }
    uint32_t resident = ((sym["pvsb_res_end"] + 15) & ~15u) + kDmaBytes;
    std::printf("%-58s %8u bytes (goal 6144; the PSP, code, data and stack %u, the DMA buffer %u)\n",
                "resident size, DMA buffer included", resident, resident - kDmaBytes, kDmaBytes);
    std::printf("%-58s %8.2f ms (a %u-byte buffer, %u-byte halves; goal 12)\n",
                "half-buffer latency, 44.1 kHz 16-bit stereo", 1000.0 * kHalfBytes / (44100.0 * 4), kDmaBytes,
                kHalfBytes);
    std::printf("%-58s %8zu bytes\n", "PVSB.COM file size", com.size());

    const Mode modes[] = {
        {"16-bit stereo", 8, 4095, 4}, {"16-bit stereo, volume 4000", 8, 4000, 4},
        {"16-bit mono", 0, 4095, 2},   {"16-bit mono, volume 4000", 0, 4000, 2},
        {"8-bit stereo", 13, 4095, 2}, {"8-bit stereo, volume 4000", 13, 4000, 2},
        {"8-bit mono", 5, 4095, 1},    {"8-bit mono, volume 4000", 5, 4000, 1},
    };
    constexpr int kHalves = 64;
    for (const Mode& mo : modes) {
        try {
            // A new machine for each mode, so no voice or driver state is left over from the one
            // before.
            Machine m(com, sym);
            m.start_voice(mo.type, mo.volume);
            if (m.result_ax() == 0xFFFF) throw std::runtime_error("no voice started");
            // least starts at the largest value, so the first half always replaces it.
            uint64_t handler = 0, copy = 0, most = 0, least = ~0ull;
            for (int i = 0; i < kHalves; ++i) {
                Machine::Count c = m.interrupt();
                uint64_t own = c.all - c.copy - c.callback;
                handler += own;
                copy += c.copy;
                most = std::max(most, own);
                least = std::min(least, own);
            }
            double out_bytes = double(kHalves) * kHalfBytes;
            // For 8-bit mono, 64 halves are 65536 bytes out, or 16384 frames, and so 16384 source
            // bytes.
            double src_bytes = out_bytes / 4 * mo.source_bytes_per_frame;
            char name[80];
            std::snprintf(name, sizeof name, "interrupt handler per half, the copy apart (%s)", mo.name);
            std::printf("%-58s %8.1f instructions (%llu to %llu)\n", name, double(handler) / kHalves,
                        (unsigned long long)least, (unsigned long long)most);
            std::snprintf(name, sizeof name, "copy per byte of the program's buffers (%s)", mo.name);
            std::printf("%-58s %8.3f instructions (%.3f per byte to the card; goal 2 on a 386)\n", name,
                        double(copy) / src_bytes, double(copy) / out_bytes);
        } catch (const std::exception& e) {
            std::printf("%s: %s\n", mo.name, e.what());
            return 1;
        }
    }
    return 0;
}
