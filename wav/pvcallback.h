// The driver's far call into the player: the argument words as the driver
// pushed them, nearest the return address first.
#pragma once
#include <stdint.h>
#include "dos/far.h"

struct pv_callback_args {
    uint16_t reason;
    uint16_t voice;
    far_ptr buf;   // where the slot's far address goes
    far_ptr size;  // where its 32-bit byte count goes
    far_ptr rate;  // where the 16-bit sample rate goes
};
static_assert(sizeof(pv_callback_args) == 16);

uint16_t pv_callback(const pv_callback_args* a);
// The assembly entry whose far address the driver gets.
extern "C" void pv_callback_entry();
