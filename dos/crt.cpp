// The C side of the startup: argc/argv from the PSP, then main and exit.
#include "dos/crt.h"
#include "dos/far.h"
#include "dos/rt.h"

uint16_t _psp;
// The path the startup found in the environment; empty when there is none.
extern "C" char pv_program_path[80];
char pv_program_path[80];
// The program's name for argv[0] when DOS gives no path (generated per program).
extern "C" const char pv_program_name[];

int pv_program_main(int argc, char** argv) asm("main");

namespace {
// 127 tail characters give at most 64 words.
char* argv_table[66];
char tail_words[128];
}  // namespace

extern "C" [[noreturn]] void pv_crt_start() {
    _psp = my_ds();
    int argc = 0;
    argv_table[argc++] = pv_program_path[0] ? pv_program_path : const_cast<char*>(pv_program_name);
    // The PSP is the start of our own segment: the tail is at 80h.
    uintptr_t at = 0x80;
    asm("" : "+r"(at));
    const uint8_t* tail = reinterpret_cast<const uint8_t*>(at);
    uint16_t len = tail[0] < 127 ? tail[0] : 127;
    char* w = tail_words;
    bool in_word = false;
    for (uint16_t i = 1; i <= len; i++) {
        char c = char(tail[i]);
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
