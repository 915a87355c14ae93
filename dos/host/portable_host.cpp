// Host implementation of dos/portable.h for the unit tests, the fuzz target
// and the host tools.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "dos/portable.h"

void (*host_exit_hook)(int code) = nullptr;
bool host_echo = false;
void (*host_puts_hook)(const char* line) = nullptr;
// The number of block allocations still allowed: 0 makes the next one fail, and a negative value
// sets no limit.
int32_t host_alloc_budget = -1;
uint32_t host_huge_limit = 256u << 20;

namespace {

// Live blocks sit on a list so that host_free_all can play the process end.
struct alignas(16) block_head {
    block_head* prev;
    block_head* next;
};
// The list is a ring through this head, so adding and unlinking need no case for an empty list.
block_head live{&live, &live};
int32_t live_count = 0;

void* block_alloc(size_t size) {
    if (host_alloc_budget == 0) return nullptr;
    if (host_alloc_budget > 0) --host_alloc_budget;
    auto* h = static_cast<block_head*>(std::malloc(sizeof(block_head) + size));
    if (!h) return nullptr;
    h->prev = live.prev;
    h->next = &live;
    live.prev->next = h;
    live.prev = h;
    ++live_count;
    return h + 1;
}

void block_free(void* p) {
    if (!p) return;
    // The head lies just before the address the caller was given, so p must come from block_alloc.
    auto* h = static_cast<block_head*>(p) - 1;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    --live_count;
    std::free(h);
}

constexpr size_t out_cap = 1 << 16;
char out_buf[out_cap];
size_t out_len = 0;

}  // namespace

void* rec_alloc(uint16_t size) { return block_alloc(size); }
void rec_free(void* p) { block_free(p); }

huge_bytes huge_alloc(uint32_t size) {
    // Refused before block_alloc, so these cases use up none of the budget.
    if (size == 0 || (size & 0x80000000u) || size > host_huge_limit) return huge_bytes{nullptr};
    return huge_bytes{static_cast<uint8_t*>(block_alloc(size))};
}
void huge_free(huge_bytes b) { block_free(b.p); }

int32_t host_live_blocks() { return live_count; }
void host_free_all() {
    while (live.next != &live) block_free(live.next + 1);
}

[[noreturn]] void proc_exit(int code) {
    // If the hook returns, the process still ends here.
    if (host_exit_hook) host_exit_hook(code);
    std::fflush(stdout);
    std::exit(code);
}

int pv_vsnprintf(char* buf, size_t size, const char* fmt, va_list ap) {
    int n = std::vsnprintf(buf, size, fmt, ap);
    return n < 0 ? -1 : n;
}

int pv_puts(const char* s) {
    size_t n = std::strlen(s);
    // Leaves room for the newline and the NUL. A line that doesn't fit is left out whole, but
    // still reaches the echo and the hook.
    if (out_len + n + 1 < out_cap) {
        std::memcpy(out_buf + out_len, s, n);
        out_len += n;
        out_buf[out_len++] = '\n';
        out_buf[out_len] = 0;
    }
    if (host_echo) std::puts(s);
    if (host_puts_hook) host_puts_hook(s);
    return 0;
}

const char* host_output() { return out_buf; }
void host_output_clear() {
    out_len = 0;
    out_buf[0] = 0;
}
