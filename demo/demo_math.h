/* Integer trigonometry for the demo (no floating point on the console). */
#pragma once
#include <stdint.h>

/* 4096 = 1.0; 256 angle steps make a whole turn. */
int32_t demo_sin(uint32_t angle);
int32_t demo_cos(uint32_t angle);
