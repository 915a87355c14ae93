#include "sim/devices/dos/dos.h"

#include "sim/bus/bios_segment.h"
#include "sim/devices/dos/drive_folder.h"
#include "sim/trace/kept.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <tuple>

namespace pcsim {

namespace {
constexpr uint16_t kOwnerEnv = kPspSeg;  // the environment belongs to the program
enum : uint16_t {
    E_FUNC = 1,
    E_NOFILE = 2,
    E_NOPATH = 3,
    E_MANY = 4,
    E_ACCESS = 5,
    E_HANDLE = 6,
    E_CODE = 0x0C,  // invalid access code
    E_MEM = 8,
    E_BLOCK = 9,
    E_SEEK = 0x19,
    E_FAIL24 = 0x53
};
constexpr int kMaxHandles = 20;
constexpr size_t kMaxDosCalls = 100000;
// What services cost in the program's time beyond what they wait for (a
// read waits for the disk), in instructions, as DOS's own code spends
// them: a call that does host work, an open (a search of the folder, the
// same cost whatever it holds: the index is read once), a change of the
// memory arena and each block of it walked. A character to the console
// costs kCharCost.
constexpr uint64_t kCallCost = 100;
constexpr uint64_t kOpenCost = 2000;
constexpr uint64_t kArenaCost = 200, kBlockCost = 20;
}  // namespace

Dos::Dos(Bus& bus, Bios& bios, std::function<bool()> keys_to_come)
    : bus_(bus), m_(bus.cpu()), bios_(bios), keys_to_come_(std::move(keys_to_come)) {
    bus.serve(0x20, [this] {
        m_.unsafe_check(0x20, true, critical_forbids(0x20));
        int20();
    });
    bus.serve(0x21, [this] {
        m_.unsafe_check(0x21, true, critical_forbids(0x21));
        int21();
    });
    bus.serve(0x23, [this] {
        m_.activity();
        default_break();
    });
    bus.trap(0xFB, kBreakTrap, [this] {
        m_.activity();
        break_returned();
    });
    bus.trap(0xF9, kCriticalTrap, [this] {
        m_.activity();
        critical_returned();
    });
    bus.attach(*this);
}

Dos::~Dos() {
    for (auto& [h, f] : files_) std::fclose(f.f);
}

namespace {

// The environment: no PATH, one variable, then the program's own path.
void write_environment(Memory& mem, uint16_t env, const std::string& dos_name) {
    std::string e = "COMSPEC=C:\\COMMAND.COM";
    e.push_back('\0');
    e.push_back('\0');
    e.push_back('\1');
    e.push_back('\0');
    e += dos_name;
    e.push_back('\0');
    mem.write(lin(env, 0), e.data(), e.size());
}

// The program's PSP, as DOS builds it for a program the shell starts.
std::array<uint8_t, 256> make_psp(const Memory& mem, uint16_t env, const std::string& tail, uint8_t tail_count) {
    std::array<uint8_t, 256> p = {};
    p[0] = 0xCD;
    p[1] = 0x20;
    p[2] = uint8_t(kMemTop & 0xFF);
    p[3] = uint8_t(kMemTop >> 8);
    p[5] = 0x9A;  // far call to the dispatcher (old CP/M entry), pointing at INT 21h's stub
    p[6] = 0x84;
    p[7] = 0x00;
    p[8] = 0x00;
    p[9] = 0xF0;
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[size_t(at + i)] = uint8_t(v >> (8 * i));
    };
    put32(0x0A, mem.rd32(0x22 * 4));
    put32(0x0E, mem.rd32(0x23 * 4));
    put32(0x12, mem.rd32(0x24 * 4));
    p[0x16] = uint8_t(kPspSeg & 0xFF);
    p[0x17] = uint8_t(kPspSeg >> 8);  // its own parent: the shell
    const uint8_t jft[5] = {1, 1, 1, 0, 2};
    for (int i = 0; i < 20; ++i) p[size_t(0x18 + i)] = i < 5 ? jft[i] : 0xFF;
    p[0x2C] = uint8_t(env & 0xFF);
    p[0x2D] = uint8_t(env >> 8);
    p[0x32] = 20;
    p[0x34] = 0x18;
    p[0x36] = uint8_t(kPspSeg & 0xFF);
    p[0x37] = uint8_t(kPspSeg >> 8);
    p[0x50] = 0xCD;
    p[0x51] = 0x21;
    p[0x52] = 0xCB;
    std::memset(p.data() + 0x5D, ' ', 11);
    std::memset(p.data() + 0x6D, ' ', 11);
    p[0x80] = tail_count;
    std::memcpy(p.data() + 0x81, tail.data(), tail.size());
    p[0x81 + tail.size()] = 0x0D;
    return p;
}

}  // namespace

std::string Dos::load(const std::vector<uint8_t>& image, const std::string& tail, const std::string& dos_name) {
    extended_break_ = bus_.cfg().break_on;
    if (std::string why = com_image_problem(image); !why.empty()) return "the program " + why;
    if (tail.size() > 126) return "command tail longer than 126 characters";
    Memory& mem = bus_.mem();
    uint16_t env = kArenaFirst + 1;
    arena_ = {{kArenaFirst, kEnvParas, kOwnerEnv}, {uint16_t(kPspSeg - 1), uint16_t(kMemTop - kPspSeg), kPspSeg}};
    write_environment(mem, env, dos_name);
    uint8_t tail_count = bus_.cfg().tail_count ? *bus_.cfg().tail_count : uint8_t(tail.size());
    std::array<uint8_t, 256> psp = make_psp(mem, env, tail, tail_count);
    mem.write(lin(kPspSeg, 0), psp.data(), psp.size());
    mem.write(lin(kPspSeg, 0x100), image.data(), image.size());
    mem.wr16(lin(kPspSeg, 0xFFFE), 0);  // RET from the program goes to PSP:0000
    sync_arena();
    return {};
}

std::string Dos::start(const std::vector<uint8_t>& image, const std::string& tail, const std::string& dos_name) {
    std::string err = load(image, tail, dos_name);
    if (err.empty()) enter();
    return err;
}

// Registers as DOS leaves them for a .COM program.
void Dos::enter() {
    for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) m_.set_reg(r, kPspSeg);
    m_.set_reg(UC_X86_REG_AX, 0);
    m_.set_reg(UC_X86_REG_BX, 0);
    m_.set_reg(UC_X86_REG_CX, 0x00FF);
    m_.set_reg(UC_X86_REG_DX, kPspSeg);
    m_.set_reg(UC_X86_REG_SI, 0x0100);
    m_.set_reg(UC_X86_REG_DI, 0xFFFE);
    m_.set_reg(UC_X86_REG_BP, 0x091C);
    m_.set_reg32(UC_X86_REG_ESP, 0xFFFE);
    m_.set_reg(UC_X86_REG_IP, 0x0100);
    m_.set_eflags(0x0202);
}

void Dos::at_exit(Result& r) {
    r.at_exit.keys_left = bios_.keys_waiting() + (pending_scan() ? 1 : 0);
    r.segment.resize(0x10000);
    bus_.mem().read(uint32_t(kPspSeg) * 16, r.segment.data(), r.segment.size());
    r.at_exit.open_files = open_files();
    r.at_exit.dos_blocks = extra_blocks();
    Held h = held();
    r.at_exit.held_blocks = h.blocks;
    r.at_exit.held_paras = h.paras;
    r.at_exit.break_on = extended_break();
}

// DOS is not reentrant: an INT 24h handler runs inside DOS, which allows it
// only the console calls 01h-0Ch, 30h and 59h.
bool Dos::critical_forbids(int n) const {
    if (!in_critical()) return false;
    uint8_t ah = uint8_t(m_.reg(UC_X86_REG_AX) >> 8);
    return n == 0x20 || ah < 0x01 || (ah > 0x0C && ah != 0x30 && ah != 0x59);
}

void Dos::sync_arena() {
    Memory& mem = bus_.mem();
    mem.allow(0, kMemTop, false);  // conventional memory; video memory stays the program's
    for (size_t i = 0; i < arena_.size(); ++i) {
        const Block& b = arena_[i];
        uint32_t at = lin(b.mcb, 0);
        uint8_t mcb[16] = {};
        mcb[0] = i + 1 == arena_.size() ? 'Z' : 'M';
        mcb[1] = uint8_t(b.owner);
        mcb[2] = uint8_t(b.owner >> 8);
        mcb[3] = uint8_t(b.paras);
        mcb[4] = uint8_t(b.paras >> 8);
        mem.write(at, mcb, sizeof mcb);
        if (b.owner) mem.allow(b.mcb + 1u, b.paras, true);
    }
    mem.apply();
}

int Dos::find_block(uint16_t seg) const {
    for (size_t i = 0; i < arena_.size(); ++i)
        if (arena_[i].mcb + 1 == seg && arena_[i].owner) return int(i);
    return -1;
}

uint16_t Dos::largest_free() const {
    uint16_t best = 0;
    for (auto& b : arena_)
        if (!b.owner) best = std::max(best, b.paras);
    return best;
}

// While the program runs: the blocks it took besides its own and its
// environment. Once it has ended: whatever DOS left allocated (a resident
// program's blocks).
int Dos::extra_blocks() const {
    int n = 0;
    for (auto& b : arena_)
        if (b.owner && (ended_ || (b.mcb + 1 != kPspSeg && b.mcb != kArenaFirst))) ++n;
    return n;
}

Dos::Held Dos::count_held() const {
    // The environment is the one the PSP names, wherever the program put it.
    uint16_t env = bus_.mem().rd16(lin(kPspSeg, 0x2C));
    Held h;
    for (auto& b : arena_)
        if (b.owner == kPspSeg && b.mcb + 1 != kPspSeg && b.mcb + 1 != env) {
            ++h.blocks;
            h.paras += b.paras;
        }
    return h;
}

void Dos::int20() { terminate(0); }

// 31h: the program's blocks stay, its own cut to DX paragraphs.
void Dos::keep(int code) {
    int i = find_block(kPspSeg);
    uint16_t want = std::max<uint16_t>(m_.reg(UC_X86_REG_DX), 6);
    if (i >= 0 && want < arena_[size_t(i)].paras) {
        Block& b = arena_[size_t(i)];
        Block rest{uint16_t(b.mcb + 1 + want), uint16_t(b.paras - want - 1), 0};
        b.paras = want;
        arena_.insert(arena_.begin() + i + 1, rest);
        sync_arena();
    }
    resident_ = true;
    terminate(code);
}

void Dos::terminate(int code) {
    note_ = "ends the program";
    if (ended_) return;
    held_at_end_ = count_held();
    // DOS gives back every block the program owns, its environment too,
    // unless it stays resident.
    if (!resident_) {
        for (auto& b : arena_)
            if (b.owner == kPspSeg) b.owner = 0;
        merge_free();
        sync_arena();
    }
    ended_ = true;
    // As DOS does at every exit: the program's INT 22h, 23h and 24h
    // vectors are put back from its PSP.
    Memory& mem = bus_.mem();
    uint32_t psp = lin(kPspSeg, 0);
    mem.wr32(0x22 * 4, mem.rd32(psp + 0x0A));
    mem.wr32(0x23 * 4, mem.rd32(psp + 0x0E));
    mem.wr32(0x24 * 4, mem.rd32(psp + 0x12));
    m_.end_exit(code);
}

void Dos::fail(uint16_t code) {
    m_.set_reg(UC_X86_REG_AX, code);
    m_.set_carry(true);
}

void Dos::ok() { m_.set_carry(false); }

// Every INT 21h goes into the trace with its registers in and out.
void Dos::int21() {
    DosCall c = call_asked();
    note_ = "";
    serve21();
    log_call(std::move(c));
}

DosCall Dos::call_asked() const {
    static constexpr int ids[] = {UC_X86_REG_CS, UC_X86_REG_IP, UC_X86_REG_AX, UC_X86_REG_BX,
                                  UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_SI, UC_X86_REG_DI,
                                  UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_SP};
    uint16_t v[12];
    m_.regs(ids, v, 12);
    DosCall c;
    c.t_us = c.last_us = m_.now_us();
    c.cs = v[0];
    c.ip = uint16_t(v[1] - 2);
    if (c.cs == kBiosSeg) {  // a far call into the vector's entry: who made it
        uint32_t sp = lin(v[10], v[11]);
        c.ip = bus_.mem().rd16(sp);
        c.cs = bus_.mem().rd16(sp + 2);
    }
    c.ax = v[2];
    c.bx = v[3];
    c.cx = v[4];
    c.dx = v[5];
    c.si = v[6];
    c.di = v[7];
    c.ds = v[8];
    c.es = v[9];
    return c;
}

void Dos::log_call(DosCall c) {
    static constexpr int ids[] = {UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_FLAGS};
    uint16_t v[5];
    m_.regs(ids, v, 5);
    c.out_ax = v[0];
    c.out_bx = v[1];
    c.out_cx = v[2];
    c.out_dx = v[3];
    c.carry = v[4] & 1;
    c.note = note_;
    Result& r = bus_.result();
    ++r.dos_call_count;
    if (!bus_.cfg().log_dos) return;
    if (!r.dos_calls.empty()) {
        DosCall& last = r.dos_calls.back();
        auto regs = [](const DosCall& d) {
            return std::tie(d.cs, d.ip, d.ax, d.bx, d.cx, d.dx, d.si, d.di, d.ds, d.es, d.out_ax, d.out_bx, d.out_cx,
                            d.out_dx, d.carry, d.note);
        };
        if (regs(last) == regs(c)) {
            ++last.count;
            last.last_us = c.t_us;
            return;
        }
    }
    if (r.dos_calls.size() < kMaxDosCalls) r.dos_calls.push_back(std::move(c));
}

void Dos::serve21() {
    uint16_t ax = m_.reg(UC_X86_REG_AX);
    uint8_t ah = uint8_t(ax >> 8), al = uint8_t(ax);
    uint16_t cs = m_.reg(UC_X86_REG_CS), ip = m_.reg(UC_X86_REG_IP);
    // Console calls notice Ctrl-Break, and every call once extended checking
    // is on, but for the direct console calls 06h and 07h, which never do.
    bool direct = ah == 0x06 || ah == 0x07;
    bool console = ah >= 0x01 && ah <= 0x0C;
    if (break_flag_ && !direct && (console || extended_break_)) {
        take_break(cs, ip);
        return;
    }
    if (ah != 0x0B) m_.activity();
    switch (ah) {
    case 0x01: read_char(cs, ip, true); break;
    case 0x02: write_char(uint8_t(m_.reg(UC_X86_REG_DX))); break;
    case 0x06: direct_console(); break;
    case 0x07:
    case 0x08: read_char(cs, ip); break;
    case 0x09: write_string(); break;
    case 0x0A: read_line(cs, ip); break;
    case 0x2A: get_date(); break;
    case 0x2C: get_time(); break;
    case 0x0B: key_test(ax); break;
    case 0x25: set_vector(al); break;
    case 0x35: get_vector(al); break;
    case 0x33: break_setting(ax); break;
    case 0x3D: open(); break;
    case 0x3E: close(); break;
    case 0x3F: read(); break;
    case 0x40: write(); break;
    case 0x42: seek(); break;
    case 0x48: alloc(); break;
    case 0x49: free_block(); break;
    case 0x4A: resize(); break;
    case 0x58: strategy(); break;
    case 0x4C: terminate(al); break;
    case 0x31: keep(al); break;
    default: {
        char t[64];
        std::snprintf(t, sizeof t, "unsupported DOS call INT 21h AH=%02Xh", ah);
        m_.end_fault(t);
    }
    }
}

// 0Bh: whether a key waits; no key is a poll the idle watch hears of.
void Dos::key_test(uint16_t ax) {
    bool key = pending_scan_ >= 0 || bios_.keys_waiting() > 0;
    bus_.result().key_tests++;
    m_.set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | (key ? 0xFF : 0x00)));
    if (key) m_.activity();
    else m_.poll();
}

void Dos::set_vector(uint8_t n) {
    Memory& mem = bus_.mem();
    mem.wr16(uint32_t(n) * 4, m_.reg(UC_X86_REG_DX));
    mem.wr16(uint32_t(n) * 4 + 2, m_.reg(UC_X86_REG_DS));
    Result& r = bus_.result();
    pcsim::keep(r.vector_sets, r.vector_set_count,
                VectorSet{m_.now_us(), n, m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX), size_t(r.pit_count)});
}

void Dos::get_vector(uint8_t n) {
    Memory& mem = bus_.mem();
    m_.set_reg(UC_X86_REG_BX, mem.rd16(uint32_t(n) * 4));
    m_.set_reg(UC_X86_REG_ES, mem.rd16(uint32_t(n) * 4 + 2));
}

// 33h: extended Ctrl-Break checking, asked for, set, or swapped.
void Dos::break_setting(uint16_t ax) {
    uint8_t al = uint8_t(ax);
    uint16_t dx = m_.reg(UC_X86_REG_DX);
    if (al == 0x00) {
        m_.set_reg(UC_X86_REG_DX, uint16_t((dx & 0xFF00) | (extended_break_ ? 1 : 0)));
    } else if (al == 0x01) {
        extended_break_ = (dx & 0xFF) != 0;
    } else if (al == 0x02) {
        bool old = extended_break_;
        extended_break_ = (dx & 0xFF) != 0;
        m_.set_reg(UC_X86_REG_DX, uint16_t((dx & 0xFF00) | (old ? 1 : 0)));
    } else {
        char t[64];
        std::snprintf(t, sizeof t, "unsupported DOS call INT 21h AX=%04Xh", ax);
        m_.end_fault(t);
    }
}

void Dos::close() {
    int h = m_.reg(UC_X86_REG_BX);
    auto it = files_.find(h);
    if (it != files_.end()) {
        std::fclose(it->second.f);
        files_.erase(it);
        ok();
    } else if (h >= 0 && h < 5) ok();
    else fail(E_HANDLE);
}

void Dos::take_break(uint16_t cs, uint16_t ip_after) {
    note_ = "Ctrl-Break";
    line_.reset();  // a line being typed is given up
    break_flag_ = false;
    m_.activity();
    bios_.remove_word(0x0000);  // DOS takes the break key out of the buffer
    uint32_t vec = bus_.mem().rd32(0x23 * 4);
    if (vec == default_vector(0x23)) {
        default_break();
        return;
    }
    uint16_t sp = m_.reg(UC_X86_REG_SP);
    breaks_.push_back({cs, uint16_t(ip_after - 2), sp});
    m_.vector_to(0x23, kBiosSeg, kBreakTrap);
}

void Dos::default_break() {
    bus_.result().break_exit = true;
    terminate(0);
}

void Dos::break_returned() {
    if (breaks_.empty()) {
        m_.end_fault("return to the INT 23h trap without a Ctrl-Break");
        return;
    }
    BreakCall b = breaks_.back();
    breaks_.pop_back();
    uint16_t sp = m_.reg(UC_X86_REG_SP);
    if (sp == uint16_t(b.sp - 2)) {  // RETF: the flags are still on the stack
        m_.set_reg(UC_X86_REG_SP, b.sp);
        if (m_.eflags() & 1) {
            default_break();
            return;
        }
    } else if (sp != b.sp) {
        m_.end_fault("INT 23h handler returned with a different stack");
        return;
    }
    m_.jump(b.cs, b.ip);  // the DOS call starts again
}

// Text to standard output or error (stream 1 or 2), as the console takes it.
void Dos::console_out(int stream, const std::string& text) {
    m_.spend(uint64_t(text.size()) * kCharCost);
    Result& r = bus_.result();
    size_t kept =
        keep_text(stream == 2 ? r.stderr_text : r.stdout_text, stream == 2 ? r.stderr_bytes : r.stdout_bytes, text);
    if (kept && r.texts.size() < kMaxDosCalls) r.texts.push_back({m_.now_us(), stream, text.substr(0, kept)});
    if (bus_.cfg().hooks.output && !text.empty()) bus_.cfg().hooks.output(stream, text);
}

// A key from the buffer, as DOS's character input gives it: an extended
// key as 0, then its scan code at the next call.
std::optional<uint8_t> Dos::take_char() {
    if (pending_scan_ >= 0) {
        uint8_t c = uint8_t(pending_scan_);
        pending_scan_ = -1;
        return c;
    }
    if (auto k = bios_.pop_key()) {
        uint8_t c = uint8_t(*k);
        if (c == 0 || c == 0xE0) pending_scan_ = *k >> 8;
        return c;
    }
    return std::nullopt;
}

// No key yet: the call is made again once the clock has moved on, or the
// run is blocked when no key can come.
void Dos::wait_for_key(uint16_t cs, uint16_t ip_after) {
    note_ = "waits for a key";
    if (!keys_to_come_()) {
        m_.end_blocked();
        return;
    }
    m_.wait_at(cs, uint16_t(ip_after - 2));
}

// 01h (with echo), 07h and 08h: one character into AL, waiting for it.
void Dos::read_char(uint16_t cs, uint16_t ip_after, bool echo) {
    uint16_t ax = m_.reg(UC_X86_REG_AX);
    bool second = pending_scan_ >= 0;
    if (auto c = take_char()) {
        m_.set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | *c));
        if (echo && *c && !second) console_out(1, std::string(1, char(*c)));
        return;
    }
    wait_for_key(cs, ip_after);
}

// 02h: the character in DL to standard output; AL = DL.
void Dos::write_char(uint8_t c) {
    console_out(1, std::string(1, char(c)));
    m_.set_reg(UC_X86_REG_AX, uint16_t((m_.reg(UC_X86_REG_AX) & 0xFF00) | c));
}

// 06h: DL = FFh takes a key if there is one (ZF clear, AL the character)
// or returns at once (ZF set, AL = 0); any other DL is written out.
void Dos::direct_console() {
    constexpr uint32_t ZF = 0x40;
    uint8_t dl = uint8_t(m_.reg(UC_X86_REG_DX));
    if (dl != 0xFF) {
        write_char(dl);
        return;
    }
    uint16_t ah = m_.reg(UC_X86_REG_AX) & 0xFF00;
    if (auto c = take_char()) {
        m_.set_reg(UC_X86_REG_AX, uint16_t(ah | *c));
        m_.set_eflags(m_.eflags() & ~ZF);
    } else {
        m_.set_reg(UC_X86_REG_AX, ah);
        m_.set_eflags(m_.eflags() | ZF);
        m_.poll();
    }
}

// 09h: the text at DS:DX up to '$' to standard output (at most the 64 KB
// of the segment); AL = '$'.
void Dos::write_string() {
    uint32_t from = lin(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX));
    std::string text;
    for (uint32_t a = from; a < kMemSize && a - from < 0x10000; ++a) {
        char c = char(bus_.mem().rd8(a));
        if (c == '$') break;
        text += c;
    }
    console_out(1, text);
    m_.set_reg(UC_X86_REG_AX, uint16_t((m_.reg(UC_X86_REG_AX) & 0xFF00) | '$'));
}

// 0Ah: a line typed into the buffer at DS:DX (its first byte the room,
// CR included): keys are echoed, BS takes one back, a key past the room
// rings the bell, CR ends the line, which is stored with its length in the
// second byte. Extended keys are dropped. The call waits, key by key.
void Dos::read_line(uint16_t cs, uint16_t ip_after) {
    uint32_t buf = lin(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX));
    Memory& mem = bus_.mem();
    uint8_t room = mem.rd8(buf);
    if (room == 0) return;
    if (!line_) line_.emplace();
    while (auto c = take_char()) {
        if (*c == 0 || *c == 0xE0) {
            pending_scan_ = -1;
            continue;
        }
        if (*c == '\r') {
            std::string stored = *line_ + '\r';
            line_.reset();
            console_out(1, "\r");
            uint32_t size = uint32_t(stored.size()) + 2;
            if (!mem.writable(buf, size)) {
                m_.record_violation(buf, size);
                return;
            }
            mem.wr8(buf + 1, uint8_t(stored.size() - 1));
            mem.write(buf + 2, stored.data(), stored.size());
            return;
        }
        if (*c == '\b') {
            if (!line_->empty()) {
                line_->pop_back();
                console_out(1, "\b \b");
            }
        } else if (line_->size() + 1 < room) {
            *line_ += char(*c);
            console_out(1, std::string(1, char(*c)));
        } else {
            console_out(1, "\a");
        }
    }
    wait_for_key(cs, ip_after);
}

// The clock starts at midnight, 1 January 1980 (DOS's first day), and the
// date moves on each time the BIOS time of day passes midnight.
void Dos::day_passed() {
    Memory& mem = bus_.mem();
    if (!mem.rd8(kBda + 0x70)) return;
    mem.wr8(kBda + 0x70, 0);
    ++days_;
}

// 2Ah: CX year, DH month, DL day, AL day of the week (0 Sunday).
void Dos::get_date() {
    day_passed();
    uint64_t d = days_;
    unsigned year = 1980, month = 1;
    auto leap = [](unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    while (d >= (leap(year) ? 366u : 365u)) d -= leap(year++) ? 366 : 365;
    const unsigned lengths[] = {31, leap(year) ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    while (d >= lengths[month - 1]) d -= lengths[month++ - 1];
    m_.set_reg(UC_X86_REG_CX, uint16_t(year));
    m_.set_reg(UC_X86_REG_DX, uint16_t(month << 8 | (d + 1)));
    m_.set_reg(UC_X86_REG_AX, uint16_t((m_.reg(UC_X86_REG_AX) & 0xFF00) | (2 + days_) % 7));  // 1980-01-01: a Tuesday
}

// 2Ch: CH hour, CL minute, DH second, DL hundredths, from the BIOS time of
// day (1193180 / 65536 ticks a second).
void Dos::get_time() {
    day_passed();
    uint64_t cs = uint64_t(bios_.ticks()) * 65536 * 100 / 1193180;
    m_.set_reg(UC_X86_REG_CX, uint16_t((cs / 360000) << 8 | (cs / 6000 % 60)));
    m_.set_reg(UC_X86_REG_DX, uint16_t((cs / 100 % 60) << 8 | (cs % 100)));
}

void Dos::open() {
    m_.spend(kOpenCost);
    uint16_t al = m_.reg(UC_X86_REG_AX) & 0xFF;
    std::string name = bus_.mem().cstring(lin(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX)));
    if (bus_.cfg().faults.open) {
        fail(E_NOFILE);
        return;
    }
    // Sharing and inheritance bits are DOS 3's: DOS 2 refuses them as an
    // invalid access code, and so does this DOS, for a program that must
    // open its file on every DOS.
    if (al & 0xF8) {
        fail(E_CODE);
        return;
    }
    if ((al & 7) != 0) {
        fail(E_ACCESS);
        return;
    }  // the drive is read-only
    int h = 5;
    while (h < kMaxHandles && files_.count(h)) ++h;
    if (h >= kMaxHandles) {
        fail(E_MANY);
        return;
    }
    if (!drive_) drive_ = std::make_unique<DriveFolder>(bus_.cfg().drive, bus_.cfg().follow_root_links);
    int fd = drive_->open(name);
    if (fd < 0) {
        fail(E_NOFILE);
        return;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        fail(E_ACCESS);
        return;
    }
    files_[h] = {f, name};
    m_.set_reg(UC_X86_REG_AX, uint16_t(h));
    ok();
}

void Dos::read() {
    ++reads_;
    if (bus_.cfg().faults.read_n == reads_) {
        fail(E_ACCESS);
        return;
    }
    if (bus_.cfg().faults.critical_n == reads_) {
        critical_error();
        return;
    }
    transfer(true);
}

// CX bytes of handle BX to DS:DX; without store they are passed over and
// the buffer keeps what it held (a read fault ignored).
void Dos::transfer(bool store) {
    m_.spend(kCallCost);
    int h = m_.reg(UC_X86_REG_BX);
    uint16_t cx = m_.reg(UC_X86_REG_CX);
    uint32_t dst = lin(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX));
    if (h == 0) {
        m_.set_reg(UC_X86_REG_AX, 0);
        ok();
        return;
    }
    auto it = files_.find(h);
    if (it == files_.end()) {
        fail(E_HANDLE);
        return;
    }
    std::vector<uint8_t> buf(cx);
    size_t n = cx ? std::fread(buf.data(), 1, cx, it->second.f) : 0;
    buf.resize(store ? n : 0);  // a read fault ignored leaves the buffer as it was
    m_.set_reg(UC_X86_REG_AX, uint16_t(n));
    ok();
    // The bytes are in the caller's buffer once the read returns, not
    // before: what an interrupt looks at meanwhile is what was there.
    auto deliver = [this, dst, buf = std::move(buf)] {
        if (buf.empty()) return;
        if (!bus_.mem().writable(dst, uint32_t(buf.size()))) m_.record_violation(dst, uint32_t(buf.size()));
        else bus_.mem().write(dst, buf.data(), buf.size());
    };
    double kbs = bus_.cfg().disk_kbs > 0 ? bus_.cfg().disk_kbs : 2000;
    if (uint64_t ns = uint64_t(double(n) * 1e9 / (kbs * 1024.0))) m_.busy(ns, std::move(deliver));
    else deliver();
}

namespace {
constexpr int kCriticalRegs[9] = {UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_SI,
                                  UC_X86_REG_DI, UC_X86_REG_BP, UC_X86_REG_DS, UC_X86_REG_ES};
}  // namespace

// A disk error inside a read: INT 24h on the caller's stack, as DOS issues
// it, below the caller's IRET frame and registers.
void Dos::critical_error() {
    note_ = "disk error";
    if (bus_.mem().rd32(0x24 * 4) == default_vector(0x24)) {
        critical_abort();
        return;
    }
    CriticalCall c{};
    for (int i = 0; i < 9; ++i) c.regs[i] = m_.reg(kCriticalRegs[i]);
    c.cs = m_.reg(UC_X86_REG_CS);
    c.ip = m_.reg(UC_X86_REG_IP);
    c.ss = m_.reg(UC_X86_REG_SS);
    c.sp = m_.reg(UC_X86_REG_SP);
    c.flags = m_.eflags();
    m_.push16(uint16_t(c.flags));
    m_.push16(c.cs);
    m_.push16(c.ip);
    for (int i = 8; i >= 0; --i) m_.push16(c.regs[i]);
    m_.set_reg(UC_X86_REG_AX, 0x3E02);  // read, data area, ignore/retry/fail allowed; drive C
    m_.set_reg(UC_X86_REG_DI, 0x000B);  // read fault
    m_.set_reg(UC_X86_REG_BP, kBiosSeg);
    m_.set_reg(UC_X86_REG_SI, kDiskHeader);
    critical_ = c;
    m_.vector_to(0x24, kBiosSeg, kCriticalTrap);
}

void Dos::critical_returned() {
    if (!critical_) {
        m_.end_fault("return to the INT 24h trap without a disk error");
        return;
    }
    CriticalCall c = *critical_;
    critical_.reset();
    if (m_.reg(UC_X86_REG_SS) != c.ss || m_.reg(UC_X86_REG_SP) != uint16_t(c.sp - 24)) {
        m_.end_fault("INT 24h handler returned with a different stack");
        return;
    }
    uint8_t answer = uint8_t(m_.reg(UC_X86_REG_AX));
    // DOS goes on with the caller's registers, whatever the handler left.
    for (int i = 0; i < 9; ++i) m_.set_reg(kCriticalRegs[i], c.regs[i]);
    m_.set_reg(UC_X86_REG_SP, c.sp);
    m_.set_eflags(c.flags);
    m_.jump(c.cs, c.ip);
    switch (answer) {
    case 0: transfer(false); break;
    case 1: transfer(true); break;
    case 2: critical_abort(); break;
    case 3: fail(E_FAIL24); break;
    default: {
        char t[64];
        std::snprintf(t, sizeof t, "INT 24h handler answered AL=%02Xh", answer);
        m_.end_fault(t);
    }
    }
}

void Dos::critical_abort() {
    bus_.result().critical_exit = true;
    terminate(0);
}

void Dos::write() {
    int h = m_.reg(UC_X86_REG_BX);
    uint16_t cx = m_.reg(UC_X86_REG_CX);
    uint32_t src = lin(m_.reg(UC_X86_REG_DS), m_.reg(UC_X86_REG_DX));
    if (files_.count(h)) {
        fail(E_ACCESS);
        return;
    }
    if (h < 0 || h > 4) {
        fail(E_HANDLE);
        return;
    }
    auto bytes = bus_.mem().bytes(src, cx);
    std::string text(bytes.begin(), bytes.end());
    if (h <= 2) console_out(h == 2 ? 2 : 1, text);
    else m_.spend(uint64_t(cx) * kCharCost);
    m_.set_reg(UC_X86_REG_AX, cx);
    ok();
}

void Dos::seek() {
    int h = m_.reg(UC_X86_REG_BX);
    uint8_t al = m_.reg(UC_X86_REG_AX) & 0xFF;
    auto it = files_.find(h);
    if (it == files_.end()) {
        fail(E_HANDLE);
        return;
    }
    if (al > 2) {
        fail(E_FUNC);
        return;
    }
    int32_t off = int32_t(uint32_t(m_.reg(UC_X86_REG_CX)) << 16 | m_.reg(UC_X86_REG_DX));
    std::FILE* f = it->second.f;
    long base = 0;
    if (al == 1) base = std::ftell(f);
    if (al == 2) {
        std::fseek(f, 0, SEEK_END);
        base = std::ftell(f);
    }
    long pos = base + off;
    if (pos < 0) {
        fail(E_SEEK);
        return;
    }
    std::fseek(f, pos, SEEK_SET);
    m_.set_reg(UC_X86_REG_AX, uint16_t(pos));
    m_.set_reg(UC_X86_REG_DX, uint16_t(uint32_t(pos) >> 16));
    ok();
}

void Dos::alloc() {
    m_.spend(kArenaCost + kBlockCost * arena_.size());
    uint16_t want = m_.reg(UC_X86_REG_BX);
    if (bus_.cfg().faults.dosmem) {
        m_.set_reg(UC_X86_REG_BX, 0);
        fail(E_MEM);
        return;
    }
    // The free block the strategy picks: the lowest that fits, the smallest,
    // or the highest.
    int pick = -1;
    for (size_t i = 0; i < arena_.size(); ++i) {
        const Block& b = arena_[i];
        if (b.owner || b.paras < want) continue;
        if (pick < 0 || strategy_ == 2 || (strategy_ == 1 && b.paras < arena_[size_t(pick)].paras)) pick = int(i);
        if (strategy_ == 0) break;
    }
    if (pick < 0) {
        m_.set_reg(UC_X86_REG_BX, largest_free());
        fail(E_MEM);
        return;
    }
    size_t i = size_t(pick);
    Block& b = arena_[i];
    if (b.paras > want) {
        uint16_t rest_paras = uint16_t(b.paras - want - 1);
        if (strategy_ == 2) {  // last fit takes the top of the block
            Block top{uint16_t(b.mcb + 1 + rest_paras), want, 0};
            b.paras = rest_paras;
            arena_.insert(arena_.begin() + long(i) + 1, top);
            ++i;
        } else {
            Block rest{uint16_t(b.mcb + 1 + want), rest_paras, 0};
            b.paras = want;
            arena_.insert(arena_.begin() + long(i) + 1, rest);
        }
    }
    arena_[i].owner = kPspSeg;
    sync_arena();
    m_.set_reg(UC_X86_REG_AX, uint16_t(arena_[i].mcb + 1));
    ok();
}

void Dos::strategy() {
    uint8_t al = uint8_t(m_.reg(UC_X86_REG_AX));
    uint16_t bx = m_.reg(UC_X86_REG_BX);
    if (al == 0) {
        m_.set_reg(UC_X86_REG_AX, strategy_);
        ok();
    } else if (al == 1 && bx <= 2) {
        strategy_ = bx;
        ok();
    } else {
        fail(E_FUNC);
    }
}

void Dos::free_block() {
    m_.spend(kArenaCost + kBlockCost * arena_.size());
    int i = find_block(m_.reg(UC_X86_REG_ES));
    if (i < 0) {
        fail(E_BLOCK);
        return;
    }
    arena_[size_t(i)].owner = 0;
    merge_free();
    sync_arena();
    ok();
}

// Free neighbours become one, each absorbing the control paragraph between them.
void Dos::merge_free() {
    for (size_t j = 0; j + 1 < arena_.size();) {
        if (!arena_[j].owner && !arena_[j + 1].owner) {
            arena_[j].paras = uint16_t(arena_[j].paras + 1 + arena_[j + 1].paras);
            arena_.erase(arena_.begin() + long(j) + 1);
        } else {
            ++j;
        }
    }
}

void Dos::resize() {
    m_.spend(kArenaCost + kBlockCost * arena_.size());
    int i = find_block(m_.reg(UC_X86_REG_ES));
    uint16_t want = m_.reg(UC_X86_REG_BX);
    if (i < 0) {
        fail(E_BLOCK);
        return;
    }
    size_t k = size_t(i);
    Block& b = arena_[k];
    uint32_t avail = b.paras;
    // No memory to give: a block may shrink but not grow.
    if (bus_.cfg().faults.dosmem && want > b.paras) {
        m_.set_reg(UC_X86_REG_BX, b.paras);
        fail(E_MEM);
        return;
    }
    bool next_free = k + 1 < arena_.size() && !arena_[k + 1].owner;
    if (next_free) avail += 1u + arena_[k + 1].paras;
    if (want > avail) {
        m_.set_reg(UC_X86_REG_BX, uint16_t(avail));
        fail(E_MEM);
        return;
    }
    if (next_free) {
        arena_.erase(arena_.begin() + long(k) + 1);
    }
    arena_[k].paras = want;
    if (avail > want) {
        Block rest{uint16_t(arena_[k].mcb + 1 + want), uint16_t(avail - want - 1), 0};
        if (avail - want >= 1) arena_.insert(arena_.begin() + long(k) + 1, rest);
    }
    sync_arena();
    ok();
}

}  // namespace pcsim
