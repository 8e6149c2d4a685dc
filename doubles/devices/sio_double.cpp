#include "doubles/devices/sio_double.h"

#include "devices/sio.h"

DeviceClockDouble g_sio_double;

uint32_t sio_cycles_to_irq(uint32_t) { return g_sio_double.to_event; }
void sio_advance(uint32_t cycles) { g_sio_double.advance(cycles); }
