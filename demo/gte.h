/* The GTE commands the demo uses (gte.S). Matrices are 4.12 fixed point, row by row. */
#pragma once
#include <stdint.h>

/* Word-aligned: the GTE loads it as two words. */
typedef struct {
    int16_t x, y, z, pad;
} __attribute__((aligned(4))) Vec3;

void gte_set_rotation(const int16_t m[9]);
void gte_set_light_matrix(const int16_t m[9]);
void gte_set_colour_matrix(const int16_t m[9]);
void gte_set_translation(int32_t x, int32_t y, int32_t z);
void gte_set_background(int32_t r, int32_t g, int32_t b);
void gte_set_screen(int32_t ofx, int32_t ofy, int32_t h);
/* RTPT + NCLIP: writes the three screen points, returns the winding. */
int32_t gte_project3(const Vec3 *a, const Vec3 *b, const Vec3 *c, uint32_t sxy[3]);
/* RTPS of one more point: its screen point. */
uint32_t gte_project1(const Vec3 *d);
/* AVSZ4 over the last four depths. */
uint32_t gte_average_z4(void);
/* NCDS of a normal with a 0xCCBBGGRR colour: the lit colour. */
uint32_t gte_light(const Vec3 *normal, uint32_t colour);
