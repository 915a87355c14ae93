// The PC's first megabyte (plus the 64 KB above it that segment FFFF
// reaches) and the map of what the program may write. Pages the program
// does not own are read-only in the emulator; pages it owns in part are
// read-only too and the write-protection hook decides byte by byte. The
// first page (vectors, BIOS data) is not even readable, so that the read
// hook sees the program poll the keyboard buffer.
#pragma once
#include <unicorn/unicorn.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pcsim {

constexpr uint32_t kMemSize = 0x110000;
constexpr uint32_t kPage = 0x1000;

inline uint32_t lin(uint16_t seg, uint16_t off) { return uint32_t(seg) * 16 + off; }

class Memory {
public:
    explicit Memory(uc_engine* uc);

    void read(uint32_t addr, void* p, size_t n) const;
    void write(uint32_t addr, const void* p, size_t n);  // ignores protection
    // The CPU runs a block of code here: a write to its pages from outside
    // the CPU must retire what the emulator translated. True when one of
    // its pages had run no code before.
    bool ran_code(uint64_t addr, uint32_t size) {
        uint8_t& first = code_pages_[(addr / kPage) & (kCodePages - 1)];
        uint8_t& last = code_pages_[((addr + size) / kPage) & (kCodePages - 1)];
        bool fresh = !(first & last);
        first = last = 1;
        return fresh;
    }
    uint8_t rd8(uint32_t a) const {
        uint8_t v;
        read(a, &v, 1);
        return v;
    }
    uint16_t rd16(uint32_t a) const {
        uint8_t b[2];
        read(a, b, 2);
        return uint16_t(b[0] | b[1] << 8);
    }
    uint32_t rd32(uint32_t a) const { return rd16(a) | uint32_t(rd16(a + 2)) << 16; }
    void wr8(uint32_t a, uint8_t v) { write(a, &v, 1); }
    void wr16(uint32_t a, uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        write(a, b, 2);
    }
    void wr32(uint32_t a, uint32_t v) {
        wr16(a, uint16_t(v));
        wr16(a + 2, uint16_t(v >> 16));
    }
    std::vector<uint8_t> bytes(uint32_t addr, size_t n) const;
    std::string cstring(uint32_t addr, size_t max = 128) const;

    // Paragraph-granular write permission for the program.
    void allow(uint32_t first_para, uint32_t paras, bool writable);
    bool writable(uint32_t addr, uint32_t size) const;
    // Bring the emulator's page protection in line with allow().
    void apply();
    // Keep the page holding addr read-only in the emulator whatever allow()
    // says, so that changing its permission needs no apply().
    void hook_only(uint32_t addr);
    // From now on every page the emulator has read-only is named to
    // store_path::check_page: a store can reach such a page past the
    // write-protection hook (through a TLB entry a load made), and is
    // checked there. A page the program owns in part becomes writable in
    // the emulator, every store into it checked that way.
    void check_unwritable();
    // The memory as the emulator has it mapped.
    uint8_t* mapped() { return ram_.get(); }
    // Per paragraph: nonzero where the program may write (allow()).
    const uint8_t* writable_paragraphs() const { return para_ok_.data(); }
    // Bytes the program may not write for now, whatever it owns (a buffer
    // the driver holds); guards nest. The pages they touch go to the hooks,
    // and stay there once the guard is off: a buffer is guarded again and
    // again, and each change of a protection costs the emulator far more
    // than the hooks cost the few stores there (the program fills its
    // buffers through DOS reads). A guard comes off with the bytes it was
    // put on with.
    void guard(uint32_t addr, uint32_t size, bool on);

private:
    uint8_t prot_for(uint32_t page, bool writable, bool some) const;
    uc_engine* uc_;
    std::unique_ptr<uint8_t, void (*)(void*)> ram_;
    std::vector<uint8_t> para_ok_;    // per paragraph: the program may write it
    std::vector<uint8_t> page_prot_;  // per page: protection last applied
    std::vector<uint8_t> hook_only_;  // per page: never writable in the emulator
    std::vector<uint8_t> checked_;    // per page: named to store_path::check_page
    bool check_unwritable_ = false;
    static constexpr uint32_t kCodePages = 512;  // a power of two above kMemSize / kPage
    static_assert(kCodePages * kPage >= kMemSize);
    uint8_t code_pages_[kCodePages] = {};  // per page: code has run there
    struct Guard {
        uint32_t addr, size;
    };
    std::vector<Guard> guards_;          // the guards on, a few at a time
    std::vector<uint32_t> guard_pages_;  // per page: guards on it
    void apply_pages(uint32_t first, uint32_t end);
};

}  // namespace pcsim
