// PVSB.COM: what the installer hands the resident part, and what the
// resident part offers. The resident part (files res_*) stays in memory
// after install; everything else is dropped.
#pragma once
#include <stdint.h>
#include "dos/far.h"

// The DMA buffer: two halves, the card plays one while the interrupt
// fills the other. The card always plays 16-bit stereo.
constexpr uint16_t kDmaBytes = 2048;
constexpr uint16_t kHalfBytes = kDmaBytes / 2;
constexpr uint16_t kHalfFrames = kHalfBytes / 4;

// The hardware as the installer found it, and the ports it worked out.
struct sb_config {
    uint16_t base;      // DSP base port (220h)
    uint16_t mpu;       // MPU-401 data port, 0 when there is none
    uint16_t pic_mask;  // 21h or A1h
    uint8_t pic_bit;    // the IRQ's bit in pic_mask
    uint8_t irq;
    uint8_t dma_chan;  // the channel the 16-bit sound goes through
    uint8_t dma_16;    // 1 when that is a 16-bit channel (5..7)
    uint16_t dma_addr_port, dma_count_port, dma_page_port, dma_mask_port, dma_mode_port, dma_ff_port;
    uint16_t dma_addr, dma_count;  // what goes into the channel's registers
    uint8_t dma_page, pad;
    uint16_t buf_off;  // the DMA buffer, in our segment
    uint16_t psp;      // our block, freed by /U
    uint8_t vector, irq_vector;
    far_ptr old_vector, old_irq_vector;
};
static_assert(sizeof(sb_config) == 44, "sb_config layout");

extern "C" {
extern sb_config sb;
// Counts that /U reports: bytes the MPU-401 did not take, DSP writes that
// timed out.
extern uint16_t midi_dropped, dsp_timeouts;
// Entries the installer puts in the vectors.
void pvsb_gate();
void pvsb_isr();
// The first byte past the resident part (the DMA buffer goes after it),
// and the top of the resident stack.
extern char pvsb_res_end[], pvsb_stack_top[];
// The signature at 103h and our own mark after it.
extern const char pvsb_mark[4];
}

// Port reads a wait may take: about 2 ms of a slow ISA port. A missing or
// stuck port costs that, never a hang.
constexpr uint16_t kPortWait = 2000;

// Bounded port waits, shared by the installer (detection) and the
// resident part: false when the port never got ready.
bool dsp_write(uint8_t v);
bool dsp_read(uint8_t* v);
bool dsp_reset();
void mixer_ack();
bool mpu_put(uint8_t v);
bool mpu_read(uint8_t* v);
