// The INT 24h (disk error) handler both players point the vector at: it
// answers "fail", so the DOS call that met the error returns it as an error
// and the program ends in its own words, past its own restores. DOS puts
// the vector back at exit, as it does INT 23h. Include it once a program.
#pragma once

extern "C" void pv_critical_fail();
asm(".pushsection .text.pv_critical_fail, \"ax\", @progbits\n"
    ".code16\n"
    ".globl pv_critical_fail\n"
    "pv_critical_fail:\n"
    "  movb $3, %al\n"
    "  iretw\n"
    ".code16gcc\n"
    ".popsection\n");
