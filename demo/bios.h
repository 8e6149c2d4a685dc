/* The demo's way into the BIOS: its A0/B0/C0 functions by number (stubs in
   bios_calls.S) and the event classes the kernel delivers from interrupts. */
#pragma once
#include <stdint.h>

/* Events delivered by the kernel's interrupt handler, spec 0x0002 each. */
#define BIOS_EVENT_VBLANK 0xF2000003u
#define BIOS_EVENT_RCNT(n) (0xF2000000u + (n))
#define BIOS_EVENT_SPEC_INTERRUPT 0x0002u
/* An event whose handler the kernel calls on delivery. */
#define BIOS_EVENT_MODE_CALL 0x1000u

/* Files on the disc ("cdrom:\\NAME.EXT;1"): a handle or -1; the bytes read
   or -1; the handle or -1. */
int bios_open(const char *name, uint32_t mode);
int bios_read(int fd, void *dst, int length);
int bios_close(int fd);
#define BIOS_OPEN_READ 1u
int bios_printf(const char *format, ...);
uint32_t bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, void (*handler)(void));
int bios_enable_event(uint32_t event);
int bios_init_pad(uint8_t *buf1, uint32_t size1, uint8_t *buf2, uint32_t size2);
int bios_start_pad(void);
/* Puts a four-word entry (next, second, first, unused) at the head of an
   interrupt handler chain: the first function runs at every interrupt, a
   non-zero answer goes to the second. */
int bios_sys_enq_int_rp(int priority, uint32_t *entry);
/* SYSCALL 1 and 2: interrupts off (answers whether they were on), and on. */
uint32_t bios_enter_critical_section(void);
void bios_exit_critical_section(void);
