/* PVSB.COM: the resident part first (the entry jump, the signature at
   103h, then everything from the res_* files), so that going resident
   keeps only it; the installer, its data and its stack follow. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x1000;

SECTIONS
{
    . = 0x100;
    .resident : {
        KEEP(*(.startup))
        *res_*.o(.text .text.* .rodata .rodata.* .data .data.* .bss .bss.* COMMON)
        . = ALIGN(16);
        pvsb_res_end = .;
    }
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
    _image_end = .;

    . = ALIGN(16);
    .bss (NOLOAD) : {
        _bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _bss_end = .;
    }
    .stack (NOLOAD) : {
        . += STACK_SIZE;
        _stack_top = .;
    }
    _stack_words = (_stack_top - _bss_end) / 2;
    _end = .;
    _end_paras = (_end + 15) / 16;

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.gnu.*) }
}

ASSERT(SIZEOF(.init_array) == 0, "global constructors are not supported in the DOS build")
ASSERT(_end <= 0xFFF0, "code, data, BSS and stack exceed the 64 KB segment")
