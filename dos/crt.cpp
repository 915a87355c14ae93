// The C side of the startup: argc/argv from the PSP, then main and exit.
#include "dos/crt.h"
#include "dos/far.h"
#include "dos/rt.h"

uint16_t _psp;
// The program's name for argv[0] when DOS gives no path (generated per program).
extern "C" const char pv_program_name[];

int pv_program_main(int argc, char** argv) asm("main");

namespace {
// 127 tail characters give at most 64 words.
char* argv_table[66];
char tail_words[128];
char program_path[80];

enum : uint16_t { PSP_ENV = 0x2C, PSP_TAIL = 0x80 };

// DOS 3+: the environment strings end with an empty one, then a word count
// and the full path of the program.
const char* program_name() {
    uint16_t env = peek<uint16_t>(make_far(_psp, PSP_ENV));
    if (env == 0) return pv_program_name;
    far_ptr p = make_far(env, 0);
    for (uint16_t i = 0; i < 0x7FF0; i++) {
        if (peek<uint8_t>(p + i) != 0 || peek<uint8_t>(p + i + 1) != 0) continue;
        far_ptr path = p + i + 4;
        if (peek<uint16_t>(p + i + 2) == 0 || peek<uint8_t>(path) == 0) break;
        uint16_t n = 0;
        while (n < sizeof program_path - 1 && (program_path[n] = char(peek<uint8_t>(path + n))) != 0) n++;
        program_path[n] = 0;
        return program_path;
    }
    return pv_program_name;
}
}  // namespace

extern "C" [[noreturn]] void pv_crt_start() {
    _psp = my_ds();
    int argc = 0;
    argv_table[argc++] = const_cast<char*>(program_name());
    far_ptr tail = make_far(_psp, PSP_TAIL);
    uint16_t len = peek<uint8_t>(tail);
    if (len > 127) len = 127;
    char* w = tail_words;
    bool in_word = false;
    for (uint16_t i = 1; i <= len; i++) {
        char c = char(peek<uint8_t>(tail + i));
        if (c == '\r') break;
        if (c == ' ' || c == '\t') {
            if (in_word) *w++ = 0;
            in_word = false;
            continue;
        }
        if (!in_word) argv_table[argc++] = w;
        in_word = true;
        *w++ = c;
    }
    *w = 0;
    argv_table[argc] = nullptr;
    exit(pv_program_main(argc, argv_table));
}
