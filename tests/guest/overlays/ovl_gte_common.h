/* What the overlays written in C share: the COP2 moves and commands, and the
   layout rule. Each overlay is linked alone at 0x80100000 with its entry
   first (top-level order kept) and holds nothing but .text: no tables, no
   data, so its raw bytes are the whole routine. */
#pragma once
#include <stdint.h>

#define OVL_ENTRY __attribute__((used))
#define OVL_HELPER __attribute__((noinline, used))

/* Two instructions separate a move to the GTE from a command; a value read
   from the GTE is not used by the next instruction. */
#define OVL_MTC2(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"(value))
#define OVL_MFC2(reg, out) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))
#define OVL_COP2(command) __asm__ volatile("nop\n\tnop\n\t.word %0" : : "i"(0x4A000000 | (command)))
