/* Places each part of the BIOS at the address it runs at (VMA) and its place
   in the ROM (LMA): ROM code from 0xBFC00000, the shell at RAM 0x80030000
   from ROM 0xBFC0A500, the kernel at RAM 0x80000500 from ROM 0xBFC1E4D4. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(ob_reset)

SECTIONS
{
    .rom 0xBFC00000 : AT(0xBFC00000) { KEEP(*(.rom)) }
    .rom_name : { KEEP(*(.rom.name)) }
    /* Code that runs from ROM (bios/rom/: the disc boot, its error screen and
       the file functions; the font), compiled for calls across the segments. */
    .rom_text : { *bios/rom/*.o(.text .text.*) *bios/font/*.o(.text .text.*) }
    .rom_rodata : { *bios/rom/*.o(.rodata .rodata.*) *bios/font/*.o(.rodata .rodata.*) . = ALIGN(4); }
    ASSERT(. <= 0xBFC0A500, "the ROM code must end before the shell's image")

    .shell 0x80030000 : AT(0xBFC0A500) { KEEP(*(.shell)) }
    /* Same distance from the section start in RAM and in ROM: the copy is verbatim. */
    .shell_rodata : AT(LOADADDR(.shell) + ADDR(.shell_rodata) - ADDR(.shell)) { *(.shell.rodata) . = ALIGN(4); }
    __ob_shell_size = . - 0x80030000;
    ASSERT(__ob_shell_size <= 0x13D44, "the shell must fit its 0x13D44 bytes")

    .kernel 0x80000500 : AT(0xBFC1E4D4) { *(.text .text.*) }
    .kernel_rodata : AT(LOADADDR(.kernel) + ADDR(.kernel_rodata) - ADDR(.kernel)) { *(.rodata .rodata.*) . = ALIGN(4); }
    __ob_kernel_size = . - 0x80000500;
    ASSERT(__ob_kernel_size <= 0x46A0, "the kernel must fit its 0x46A0 bytes")

    /* The kernel keeps its variables at fixed RAM addresses (openbios_layout.h). */
    .data : { *(.data .data.* .sdata .sdata.*) }
    .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
    ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "kernel variables live at fixed addresses, not in .data/.bss")

    _gp = 0;
    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes)
        *(.eh_frame) *(.note .note.*) *(.mdebug.*)
    }
}
