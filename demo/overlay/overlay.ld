/* The demo's overlay, linked alone at overlay_base (--defsym: the address
   its header names): code only, entry first, so the file's bytes are the
   whole routine and run where they are read to. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(starfield_step)

SECTIONS
{
    . = overlay_base;
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.sdata .sdata.*) }
    .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes)
        *(.eh_frame) *(.note .note.*) *(.mdebug.*)
    }
}

ASSERT(SIZEOF(.rodata) == 0 && SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "the overlay holds code only")
ASSERT(starfield_step == overlay_base, "the overlay's entry comes first")
