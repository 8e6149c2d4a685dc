/* Where our BIOS keeps what programs, the runtime and host tests read. Plain
   numbers only: included by the BIOS's assembly and C, and by host tests.

   ROM: reset code at 0xBFC00000, the boot-time exception handler at
   0xBFC00180, the shell image at ROM 0xBFC0A500 (runs at RAM 0x80030000) and
   the kernel image at ROM 0xBFC1E4D4 (copied verbatim to RAM 0x80000500).
   The kernel's variables lie in RAM from OB_KDATA, outside its code. */
#ifndef OPENBIOS_LAYOUT_H
#define OPENBIOS_LAYOUT_H

#define OB_ROM_BASE 0xBFC00000
#define OB_ROM_SIZE 524288
#define OB_KERNEL_RAM 0x80000500
#define OB_KERNEL_ROM 0xBFC1E4D4
#define OB_KERNEL_MAX 0x46A0
#define OB_SHELL_RAM 0x80030000
#define OB_SHELL_ROM 0xBFC0A500
#define OB_SHELL_MAX 0x13D44

/* Vectors the kernel writes into low RAM. */
#define OB_EXC_VECTOR 0x80000080
#define OB_A0_VECTOR 0x800000A0
#define OB_B0_VECTOR 0x800000B0
#define OB_C0_VECTOR 0x800000C0

/* Kernel cells, as the console's kernel keeps them. */
#define OB_CELL_PROCESS 0x80000108 /* -> process record: its first word is the current TCB */
#define OB_CELL_TCB_BASE 0x80000110
#define OB_CELL_TCB_SIZE 0x80000114
#define OB_CELL_ECB_BASE 0x80000120
#define OB_CELL_ECB_SIZE 0x80000124

/* Kernel variables (cleared at reset). */
#define OB_KDATA 0x80006000
#define OB_KDATA_END 0x80007000
#define OB_A0_TABLE 0x80006000 /* one word per function, 0 = none */
#define OB_A0_COUNT 0xC0
#define OB_B0_TABLE 0x80006300
#define OB_B0_COUNT 0x60
#define OB_C0_TABLE 0x80006480
#define OB_C0_COUNT 0x20
#define OB_SAVE_AREA 0x80006500 /* registers of the interrupted code */
#define OB_SAVE_HI 128
#define OB_SAVE_LO 132
#define OB_SAVE_EPC 136
#define OB_PROCESS 0x80006600    /* the process record: the current TCB */
#define OB_EXIT_HOOK 0x80006604  /* custom exit from exception (jmp_buf), 0 = default */
#define OB_INT_CHAINS 0x80006610 /* heads of the four interrupt handler chains */
#define OB_PAD_BUF1 0x80006620   /* InitPAD's buffers and sizes, the pad read switch */
#define OB_PAD_SIZE1 0x80006624
#define OB_PAD_BUF2 0x80006628
#define OB_PAD_SIZE2 0x8000662C
#define OB_PAD_RUNNING 0x80006630
#define OB_IRQ_TAKEN 0x80006634     /* interrupt exceptions taken */
#define OB_SYSCALLS 0x80006638      /* SYSCALLs that reached the kernel */
#define OB_FAULTS 0x8000663C        /* other exceptions (went on after the faulting instruction) */
#define OB_UNKNOWN_CALLS 0x80006640 /* A0/B0/C0 calls with no function */
#define OB_UNKNOWN_LAST 0x80006644  /* (vector << 8) | function of the last one */
#define OB_TTY_COUNT 0x80006648     /* characters written to the TTY since reset */
#define OB_VBLANKS 0x8000664C       /* VBlank interrupts seen */
#define OB_BOOT_STATE 0x80006650    /* where the disc boot stands (OB_BOOT_* below) */
#define OB_CONF_STACK 0x80006654    /* SetConf's stack top (GetConf answers it) */
#define OB_SEARCH 0x80006660        /* firstfile/nextfile: active, lba, size, offset, pattern */
#define OB_SEARCH_PATTERN_MAX 24
#define OB_TTY_RING 0x80006700 /* the last 256 TTY characters (index = count mod 256) */
#define OB_TCB0 0x80006800
#define OB_TCB_COUNT 4
#define OB_TCB_BYTES 192
#define OB_FILES 0x80006B00 /* file handles 0-15 (0 and 1 the TTY, never stored) */
#define OB_FILE_COUNT 16
#define OB_FILE_BYTES 16
#define OB_ECB0 0x80006C00
#define OB_ECB_COUNT 16
#define OB_ECB_BYTES 28

/* The disc boot's and the file loader's buffers. */
#define OB_LOAD_SECTOR 0x80007000 /* one 2048-byte sector */
#define OB_BOOT_PATH 0x80007800   /* the BOOT line's file name */
#define OB_BOOT_PATH_MAX 128
#define OB_BOOT_EXEC 0x80007880 /* the exec header the boot runs */

/* Thread and event tables as SYSTEM.CNF (or SetConf) sizes them. */
#define OB_CONF_TCB0 0x80008000
#define OB_CONF_TCB_MAX 16
#define OB_CONF_ECB0 0x80008C00
#define OB_CONF_ECB_MAX 256

/* The stack the exception handler and interrupt handlers run on, and below
   it the stack of the shell and the disc boot. */
#define OB_EXC_STACK_TOP 0x8000EFF0
#define OB_BOOT_STACK_TOP 0x8000DFF0

/* OB_BOOT_STATE values. */
#define OB_BOOT_IDLE 0
#define OB_BOOT_BUSY 1             /* reading the disc */
#define OB_BOOT_STARTED 2          /* the boot program runs */
#define OB_BOOT_NO_DISC 3          /* no disc: handed over to address 0 */
#define OB_BOOT_ERR_DRIVE 0x10     /* the drive failed */
#define OB_BOOT_ERR_NOT_ISO 0x11   /* no ISO 9660 file system */
#define OB_BOOT_ERR_NO_CNF 0x12    /* no SYSTEM.CNF */
#define OB_BOOT_ERR_NO_BOOT 0x13   /* SYSTEM.CNF without a usable BOOT line */
#define OB_BOOT_ERR_NO_FILE 0x14   /* the boot file is missing */
#define OB_BOOT_ERR_NOT_EXE 0x15   /* the boot file is no PS-X EXE */
#define OB_BOOT_ERR_TRUNCATED 0x16 /* the file is shorter than its header says */
#define OB_BOOT_ERR_RANGE 0x17     /* its text would not lie in program RAM */

/* TCB fields. */
#define OB_TCB_IN_USE 0x4000
#define OB_TCB_FREE 0x1000
#define OB_TCB_REG(i) (8 + 4 * (i))
#define OB_TCB_PC 136
#define OB_TCB_HI 140
#define OB_TCB_LO 144
#define OB_TCB_SR 148
#define OB_TCB_CAUSE 152

/* Event control block fields and values. */
#define OB_ECB_CLASS 0
#define OB_ECB_STATUS 4
#define OB_ECB_SPEC 8
#define OB_ECB_MODE 12
#define OB_ECB_HANDLER 16
#define OB_EV_FREE 0
#define OB_EV_DISABLED 0x1000
#define OB_EV_ENABLED 0x2000
#define OB_EV_READY 0x4000
#define OB_EV_MODE_CALL 0x1000
#define OB_EV_MODE_READY 0x2000

#endif
