/* A DOS .COM: one flat image loaded at offset 100h of the PSP's segment,
   with BSS and the stack after it in the same 64 KB segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* 4 KB, or what a program asks for with an absolute symbol pv_stack_size. */
STACK_SIZE = DEFINED(pv_stack_size) ? pv_stack_size : 0x1000;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.startup))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Global constructors would never run: there is nothing to run them. */
    .init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
    _image_end = .;

    /* BSS opens with the stream buffer (.bss.lead, 4 KB that only DOS
       writes), so the variables written at interrupt time stay off the
       pages that hold code wherever DOS loads us (the segment base need not
       be page aligned), without a gap that would cost memory. */
    . = ALIGN(16);
    .bss (NOLOAD) : {
        _bss_start = .;
        *(.bss.lead)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _bss_end = .;
    }
    /* The interrupt entries' own stacks, then the main stack. */
    .stack (NOLOAD) : {
        *(.stack.entry.*)
        _main_stack = .;
        . += STACK_SIZE;
        _stack_top = .;
    }
    /* The startup fills the stacks with a pattern, so that tests can read
       how deep each went. */
    _stack_words = (_stack_top - _bss_end) / 2;
    _end = .;
    _end_paras = (_end + 15) / 16;
    /* The near heap grows from here as DOS grows our block. */
    _heap_start = _end_paras * 16;

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.gnu.*) }
}

ASSERT(SIZEOF(.init_array) == 0, "global constructors are not supported in the DOS build")
ASSERT(_end <= 0xFFF0, "code, data, BSS and stack exceed the 64 KB segment")
