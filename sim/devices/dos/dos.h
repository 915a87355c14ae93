// DOS as the programs see it: loading a .COM with its PSP and environment,
// the INT 20h, 21h and 23h services, file handles on a host folder, the
// memory arena, Ctrl-Break checking (INT 23h) and disk errors (INT 24h),
// and what it leaves at exit.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/devices/bios/bios.h"

namespace pcsim {

class DriveFolder;

constexpr uint16_t kArenaFirst = 0x03EE;  // first memory-control paragraph
constexpr uint16_t kEnvParas = 0x10;
constexpr uint16_t kPspSeg = 0x0400;
constexpr uint16_t kMemTop = 0xA000;

class Dos : public Device {
public:
    // keys_to_come: whether a key may still reach the BIOS buffer.
    Dos(Bus& bus, Bios& bios, std::function<bool()> keys_to_come);
    ~Dos() override;

    // Build the arena, environment and PSP, load the program at 100h and set
    // the registers as DOS leaves them for a .COM; empty on success,
    // otherwise the reason.
    std::string start(const std::vector<uint8_t>& image, const std::string& tail, const std::string& dos_name);
    void at_exit(Result& r) override;
    void terminate(int code);
    void keep(int code);  // 31h: end and stay resident
    // Ctrl-Break pressed: the flag DOS looks at.
    void set_break() { break_flag_ = true; }
    void break_returned();     // INT 23h came back to the trap
    void default_break();      // INT 23h with no handler of the program's
    void critical_returned();  // INT 24h came back to the trap with its answer in AL

    int open_files() const { return int(files_.size()); }
    int extra_blocks() const;
    // The blocks the program holds besides its own and its environment,
    // and their paragraphs: as it ended, before DOS freed them, or now
    // while it runs.
    struct Held {
        int blocks = 0;
        uint32_t paras = 0;
    };
    Held held() const { return ended_ ? held_at_end_ : count_held(); }
    bool pending_scan() const { return pending_scan_ >= 0; }
    bool extended_break() const { return extended_break_; }
    bool in_critical() const { return bool(critical_); }  // INT 24h runs

private:
    struct Block {
        uint16_t mcb;
        uint16_t paras;
        uint16_t owner;
    };  // owner 0: free
    struct File {
        std::FILE* f;
        std::string path;
    };

    std::string load(const std::vector<uint8_t>& image, const std::string& tail, const std::string& dos_name);
    void enter();
    void int21();
    void serve21();
    DosCall call_asked() const;
    void log_call(DosCall c);
    void int20();
    bool critical_forbids(int n) const;  // INT 24h runs, and DOS does not allow service n there
    void take_break(uint16_t cs, uint16_t ip_after);
    void read_char(uint16_t cs, uint16_t ip_after, bool echo = false);
    std::optional<uint8_t> take_char();
    void wait_for_key(uint16_t cs, uint16_t ip_after);
    void console_out(int stream, const std::string& text);
    void write_char(uint8_t c);
    void direct_console();
    void write_string();
    void read_line(uint16_t cs, uint16_t ip_after);
    void day_passed();
    void get_date();
    void get_time();
    void key_test(uint16_t ax);
    void set_vector(uint8_t n);
    void get_vector(uint8_t n);
    void break_setting(uint16_t ax);
    void open();
    void close();
    void read();
    void transfer(bool store);
    void critical_error();
    void critical_abort();
    void write();
    void seek();
    void alloc();
    void strategy();
    void free_block();
    void merge_free();
    void resize();
    void fail(uint16_t code);
    void ok();
    void sync_arena();  // memory-control blocks in memory and write permission
    int find_block(uint16_t seg) const;
    Held count_held() const;
    uint16_t largest_free() const;

    Bus& bus_;
    Cpu& m_;
    std::unique_ptr<DriveFolder> drive_;  // made at the first open
    Bios& bios_;
    std::function<bool()> keys_to_come_;
    std::vector<Block> arena_;
    std::map<int, File> files_;
    bool break_flag_ = false, extended_break_ = false;
    bool ended_ = false, resident_ = false;
    Held held_at_end_;
    uint16_t strategy_ = 0;  // 58h: 0 first fit, 1 best fit, 2 last fit
    int pending_scan_ = -1;
    std::optional<std::string> line_;  // 0Ah: the line typed so far
    uint64_t days_ = 0;                // since 1 January 1980
    const char* note_ = "";            // what became of the DOS call being served, for its trace entry
    int reads_ = 0;
    struct BreakCall {
        uint16_t cs, ip, sp;
    };
    std::vector<BreakCall> breaks_;
    // The read that met a disk error, while INT 24h runs: the caller's
    // registers (AX, BX, CX, DX, SI, DI, BP, DS, ES), return address and flags.
    struct CriticalCall {
        uint16_t regs[9];
        uint16_t cs, ip, ss, sp;
        uint32_t flags;
    };
    std::optional<CriticalCall> critical_;
};

}  // namespace pcsim
