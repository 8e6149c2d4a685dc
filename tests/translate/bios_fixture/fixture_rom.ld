/* Places each region at the address it runs at and its place in the ROM. */
ENTRY(rom_main)
SECTIONS
{
    .rom 0xBFC00000 : AT(0xBFC00000) { *(.rom) }
    .shell 0x80030000 : AT(0xBFC0A500) { *(.shell) }
    .kernel 0x80000500 : AT(0xBFC1E4D4) { *(.kernel) }
    /DISCARD/ : { *(.text) *(.data) *(.bss) *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.gnu.attributes) *(.comment) *(.note*) }
}
