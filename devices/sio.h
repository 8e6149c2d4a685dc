#pragma once
// SIO port (pads and memory cards): the services the execution core calls.
#include <cstdint>

uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
// Steps the port's byte timing by `cycles` (0: only the read-path checks).
void sio_tick(uint32_t cycles);
void sio_advance(uint32_t cycles);
// Cycles to the next port event; 0xFFFFFFFF when none or I_MASK bit 7 is clear.
uint32_t sio_cycles_to_irq(uint32_t i_mask);
// Byte-trace sequence number; changes whenever the port moves a byte.
int32_t sio_get_seq();
// 1 while a memory-card transaction is in progress.
int sio_card_protocol_active();
// 1 when the card protocol needs I_MASK bit 7 to stay set.
int sio_card_should_hold_imask_bit7();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
void sio_oku_card_unstick_pump();
