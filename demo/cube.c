#include "cube.h"

#include "demo_math.h"
#include "gfx.h"
#include "gte.h"

#define S 200
#define DISTANCE 1500

/* Vertex i: bit 0 picks x, bit 1 y, bit 2 z. */
static const Vec3 s_vertices[8] = {
    {-S, -S, -S, 0}, {S, -S, -S, 0}, {-S, S, -S, 0}, {S, S, -S, 0},
    {-S, -S, S, 0},  {S, -S, S, 0},  {-S, S, S, 0},  {S, S, S, 0},
};

/* Corners of each face seen from outside: top-left, top-right, bottom-left,
   bottom-right (the GPU's quad order). */
static const uint8_t s_faces[6][4] = {
    {0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 6, 2}, {1, 5, 3, 7}, {4, 5, 0, 1}, {2, 3, 6, 7},
};
static const Vec3 s_normals[6] = {
    {0, 0, -4096, 0}, {0, 0, 4096, 0}, {-4096, 0, 0, 0}, {4096, 0, 0, 0}, {0, -4096, 0, 0}, {0, 4096, 0, 0},
};
static const uint32_t s_colours[6] = {
    0x30FF6020u, 0x3020C0FFu, 0x3040FF40u, 0x30FF40D0u, 0x3000E0FFu, 0x3040E0FFu,
};

/* Direction towards the light (upper left, in front), 4096 long. */
static const int32_t s_light[3] = {-2080, -2496, -2496};

static int16_t s_rotation[9] __attribute__((aligned(4)));
static int16_t s_light_matrix[9] __attribute__((aligned(4)));
static const int16_t s_light_colour[9] __attribute__((aligned(4))) = {4096, 0, 0, 4096, 0, 0, 4096, 0, 0};

void cube_init(void) {
    gte_set_screen(DEMO_SCREEN_W / 2, DEMO_SCREEN_H / 2, 280);
    gte_set_colour_matrix(s_light_colour);
    gte_set_background(1100, 1000, 1300);
}

/* Rotation about y, then about x. */
static void build_rotation(uint32_t ax, uint32_t ay) {
    int32_t sx = demo_sin(ax), cx = demo_cos(ax), sy = demo_sin(ay), cy = demo_cos(ay);
    s_rotation[0] = (int16_t)cy;
    s_rotation[1] = 0;
    s_rotation[2] = (int16_t)sy;
    s_rotation[3] = (int16_t)((sx * sy) >> 12);
    s_rotation[4] = (int16_t)cx;
    s_rotation[5] = (int16_t)(-(sx * cy) >> 12);
    s_rotation[6] = (int16_t)(-(cx * sy) >> 12);
    s_rotation[7] = (int16_t)sx;
    s_rotation[8] = (int16_t)((cx * cy) >> 12);
    /* Normals stay in the cube's own space: the light turns against it instead. */
    for (int c = 0; c < 3; ++c) {
        int32_t v = 0;
        for (int k = 0; k < 3; ++k) v += s_light[k] * s_rotation[k * 3 + c];
        s_light_matrix[c] = (int16_t)(v >> 12);
    }
    for (int i = 3; i < 9; ++i) s_light_matrix[i] = 0;
}

void cube_draw(uint32_t angle_x, uint32_t angle_y, int32_t x, int32_t y) {
    build_rotation(angle_x, angle_y);
    gte_set_rotation(s_rotation);
    gte_set_light_matrix(s_light_matrix);
    gte_set_translation(x, y, DISTANCE);
    for (int f = 0; f < 6; ++f) {
        const uint8_t *v = s_faces[f];
        uint32_t xy[4];
        if (gte_project3(&s_vertices[v[0]], &s_vertices[v[1]], &s_vertices[v[2]], xy) <= 0) continue;
        xy[3] = gte_project1(&s_vertices[v[3]]);
        uint32_t z = gte_average_z4();
        uint32_t colour = gte_light(&s_normals[f], s_colours[f]);
        gfx_flat_quad_xy(z, xy, colour);
    }
}
