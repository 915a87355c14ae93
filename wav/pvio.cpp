// Each primitive is one DOS or BIOS service called directly. The services
// keep DS, ES, SS, BP, SI and DI, so only the registers named are touched.
#include "wav/pvio.h"

int16_t my_open(const char* name) {
    uint16_t ax;
    bool failed;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(failed) : "a"(0x3D00), "d"(name) : "memory");
    return failed ? int16_t(-1) : int16_t(ax);
}

void my_close(int16_t handle) {
    uint16_t ax;
    asm volatile("int $0x21" : "=a"(ax) : "a"(0x3E00), "b"(handle) : "cc", "memory");
}

// One DOS read: fewer bytes than asked at the end of the file.
int16_t my_read(int16_t handle, void* buff, uint16_t size) {
    uint16_t ax;
    bool failed;
    asm volatile("int $0x21" : "=a"(ax), "=@ccc"(failed) : "a"(0x3F00), "b"(handle), "c"(size), "d"(buff) : "memory");
    return failed ? int16_t(-1) : int16_t(ax);
}

// Moving past the end of the file is allowed; the next read then gets nothing.
void my_seek(int16_t handle, uint32_t position) {
    uint16_t ax;
    asm volatile("int $0x21"
                 : "=a"(ax)
                 : "a"(0x4200), "b"(handle), "c"(uint16_t(position >> 16)), "d"(uint16_t(position))
                 : "cc", "memory");
}

// DS:DX is the handler: our own segment. DOS puts INT 22h-24h back from
// the program's PSP when it ends, so nothing needs restoring.
void my_setvect(uint8_t int_number, uint16_t handler) {
    uint16_t ax = uint16_t(0x2500 | int_number);
    asm volatile("int $0x21" : "+a"(ax) : "d"(handler) : "cc", "memory");
}

void myputs(const char* s) {
    for (; *s; s++) {
        uint16_t ax = 0x0E00 | uint8_t(*s);
        // Some BIOSes lose BP when the teletype scrolls the screen.
        asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax) : "b"(0) : "cc", "memory");
    }
}

int16_t mygetch() {
    uint16_t ax = 0x0700;
    asm volatile("int $0x21" : "+a"(ax) : : "cc", "memory");
    return ax & 0xFF;
}
