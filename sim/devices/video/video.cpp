#include "sim/devices/video/video.h"

#include <cstdio>
#include <string>

#include "sim/bus/bios_segment.h"
#include "sim/devices/memory/memory.h"
#include "sim/trace/kept.h"

namespace pcsim {

namespace {
constexpr uint32_t kBda = 0x400;
constexpr uint32_t kCursor = kBda + 0x50;  // column, row: page 0 (8 pages)
constexpr uint32_t kShape = kBda + 0x60;   // end line, start line
constexpr uint8_t kBlank = 0x20, kGrey = 0x07;
constexpr uint32_t kVideoParas = 0x800;  // B800h to BFFFh: 32 KB, eight text pages
uint32_t cell(int row, int col) { return lin(kVideoSeg, uint16_t((row * kColumns + col) * 2)); }
}  // namespace

Video::Video(Bus& bus) : bus_(bus) {
    Memory& mem = bus.mem();
    for (int i = 0; i < kColumns * kRows; ++i) {
        const uint8_t blank[2] = {kBlank, kGrey};
        mem.write(lin(kVideoSeg, uint16_t(i * 2)), blank, 2);
    }
    mem.allow(kVideoSeg, kVideoParas, true);
    mem.wr16(kShape, 0x0607);
    bus.serve(0x10, [this] {
        bus_.cpu().unsafe_check(0x10, false, false);
        bus_.cpu().activity();
        int10();
    });
    bus.attach(*this);
}

void Video::int10() {
    Cpu& cpu = bus_.cpu();
    Memory& mem = bus_.mem();
    uint16_t ax = cpu.reg(UC_X86_REG_AX), bx = cpu.reg(UC_X86_REG_BX), dx = cpu.reg(UC_X86_REG_DX);
    uint8_t page = uint8_t(bx >> 8) & 7;
    switch (ax >> 8) {
    case 0x0E: {
        // The teletype writes to the page in BH; the screen shows page 0.
        if (bx >> 8) return;
        cpu.spend(kCharCost);
        std::string s(1, char(ax & 0xFF));
        teletype(uint8_t(ax));
        Result& r = bus_.result();
        if (keep_text(r.screen, r.screen_bytes, s) && r.texts.size() < kKeptEntries)
            r.texts.push_back({cpu.now_us(), 0, s});
        if (bus_.cfg().hooks.output) bus_.cfg().hooks.output(0, s);
        return;
    }
    case 0x0F:  // mode 3, 80 columns, page 0
        cpu.set_reg(UC_X86_REG_AX, uint16_t(kColumns << 8 | mem.rd8(kBda + 0x49)));
        cpu.set_reg(UC_X86_REG_BX, uint16_t(bx & 0x00FF));
        return;
    case 0x01: mem.wr16(kShape, cpu.reg(UC_X86_REG_CX)); return;
    case 0x02:  // DH row, DL column; a place off the screen is kept as given, as the BIOS does
        mem.wr8(kCursor + page * 2u, uint8_t(dx));
        mem.wr8(kCursor + page * 2u + 1, uint8_t(dx >> 8));
        return;
    case 0x03:
        cpu.set_reg(UC_X86_REG_DX, uint16_t(mem.rd8(kCursor + page * 2u + 1) << 8 | mem.rd8(kCursor + page * 2u)));
        cpu.set_reg(UC_X86_REG_CX, mem.rd16(kShape));
        return;
    default: {
        char t[64];
        std::snprintf(t, sizeof t, "unsupported BIOS call INT 10h AH=%02Xh", ax >> 8);
        cpu.end_fault(t);
    }
    }
}

// As the BIOS teletype: CR, LF, BS and BEL move or sound, every other byte
// is written at the cursor, which moves on; past the last row the screen scrolls.
void Video::teletype(uint8_t c) {
    Memory& mem = bus_.mem();
    int col = mem.rd8(kCursor), row = mem.rd8(kCursor + 1);
    if (col >= kColumns) col = kColumns - 1;
    if (row >= kRows) row = kRows - 1;
    switch (c) {
    case '\r': col = 0; break;
    case '\n': ++row; break;
    case '\b':
        if (col > 0) --col;
        break;
    case '\a': break;
    default:
        mem.wr8(cell(row, col), c);
        if (++col == kColumns) {
            col = 0;
            ++row;
        }
    }
    if (row == kRows) {
        scroll();
        row = kRows - 1;
    }
    mem.wr8(kCursor, uint8_t(col));
    mem.wr8(kCursor + 1, uint8_t(row));
}

void Video::scroll() {
    Memory& mem = bus_.mem();
    auto rows = mem.bytes(cell(1, 0), size_t(kColumns) * (kRows - 1) * 2);
    mem.write(cell(0, 0), rows.data(), rows.size());
    for (int col = 0; col < kColumns; ++col) {
        const uint8_t blank[2] = {kBlank, kGrey};
        mem.write(cell(kRows - 1, col), blank, 2);
    }
}

// Page 0 as text: each row without its trailing blanks, the blank rows
// at the bottom left out.
void Video::at_exit(Result& r) {
    Memory& mem = bus_.mem();
    r.text_screen.clear();
    for (int row = 0; row < kRows; ++row) {
        std::string line;
        for (int col = 0; col < kColumns; ++col) {
            uint8_t c = mem.rd8(cell(row, col));
            line += char(c ? c : kBlank);
        }
        line.erase(line.find_last_not_of(char(kBlank)) + 1);
        r.text_screen.push_back(line);
    }
    while (!r.text_screen.empty() && r.text_screen.back().empty()) r.text_screen.pop_back();
}

}  // namespace pcsim
