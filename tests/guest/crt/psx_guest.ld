/* Guest programs load at 0x80010000, right above the kernel's 64 KiB (unless
   their build gives another TEXT_BASE). */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

/* Fixed result words the test harness reads back (see psx_guest.h). They lie
   below the default stack at 0x801FFFF0, which may grow down 64 KiB before it
   meets them. */
psx_guest_exit_code = 0x801F0000;
psx_guest_results = 0x801F0004;

SECTIONS
{
    /* A program linked with --defsym=psx_text_base=ADDR starts there instead. */
    . = DEFINED(psx_text_base) ? psx_text_base : 0x80010000;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : ALIGN(4) { *(.data .data.*) *(.sdata .sdata.*) }
    _gp = ALIGN(16) + 0x7FF0;
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes)
        *(.eh_frame) *(.note .note.*) *(.mdebug.*)
    }
}
