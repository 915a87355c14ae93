// The WAV player's direct DOS and BIOS primitives (getvect and my_strncmp,
// which discovery needs too, are in driver/pvdriver.h). Foreground only:
// the driver callback calls none of them.
#pragma once
#include <stdint.h>

// Arguments in registers: only this program calls them, and each call
// saves its pushes and the stack adjustment.
#define PV_IO __attribute__((regparm(3)))

PV_IO int16_t my_open(const char* name);  // handle, or -1
PV_IO void my_close(int16_t handle);
PV_IO int16_t my_read(int16_t handle, void* buff, uint16_t size);  // bytes read, or -1 at a DOS error
PV_IO void my_seek(int16_t handle, uint32_t position);             // from the start of the file
PV_IO void my_setvect(uint8_t int_number, uint16_t handler);       // handler in our segment
PV_IO void myputs(const char* s);                                  // BIOS teletype, no line end
PV_IO int16_t mygetch();                                           // waits, no echo: 0..255
