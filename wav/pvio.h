// The WAV player's direct DOS and BIOS primitives (with getvect and
// my_strncmp from driver/pvdriver.h). Foreground only: the driver callback
// calls none of them.
#pragma once
#include <stdint.h>

int16_t my_open(const char* name);                      // handle, or -1
void my_close(int16_t handle);
int16_t my_read(int16_t handle, void* buff, uint32_t lsize);  // 1, or 0 at a DOS error
void my_seek(int16_t handle, uint32_t position);        // from the start of the file
void myputs(const char* s);                             // BIOS teletype, no line end
int16_t mygetch();                                      // waits, no echo: 0..255
