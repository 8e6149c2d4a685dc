/* The RAM test kernel: vectors and cells at their fixed low-RAM addresses,
   code from 0x80002000, everything below the callback stack at 0x80008000. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(psx_kernel_start)

SECTIONS
{
    .vectors 0x80000000 : { KEEP(*(.kernel.vectors)) }
    .cells 0x80000100 : { KEEP(*(.kernel.cells)) }
    .text 0x80002000 : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) *(.sdata .sdata.*) }
    .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
    _gp = 0;
    ASSERT(. <= 0x80008000, "the kernel must end below its callback stack (0x80008000)")
    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes)
        *(.eh_frame) *(.note .note.*) *(.mdebug.*)
    }
}
