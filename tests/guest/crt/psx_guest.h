/* What every guest program may use: fixed-width types and the result words. */
#pragma once
#include <stddef.h>
#include <stdint.h>

/* main's return value, stored by the start-up code before the program ends. */
extern volatile uint32_t psx_guest_exit_code;
/* Up to 4095 further result words, read back by the test that ran the program. */
extern volatile uint32_t psx_guest_results[4095];

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int value, size_t n);
int memcmp(const void *a, const void *b, size_t n);
