#include "cube.h"

#include "cube_texture.h"
#include "demo_math.h"
#include "gfx.h"
#include "gte.h"

#define S 230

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
/* Tints laid over the texture, 0x80 leaving it as it is. */
static const uint32_t s_tints[6] = {
    RGB(0xA8, 0x78, 0x50), RGB(0x50, 0x98, 0xA8), RGB(0x68, 0xA8, 0x60),
    RGB(0xA8, 0x60, 0x98), RGB(0xA8, 0x98, 0x58), RGB(0x60, 0x78, 0xB8),
};
static const uint16_t s_uv[4] = {
    0,
    CUBE_TEXTURE_SIZE - 1,
    (CUBE_TEXTURE_SIZE - 1) << 8,
    ((CUBE_TEXTURE_SIZE - 1) << 8) | (CUBE_TEXTURE_SIZE - 1),
};

/* Normals at each face's corners, leaning out towards the corner so the light
   shades across a face: cos 30 degrees of the face normal, the rest split
   between the other two axes. */
#define NORMAL_ALONG 3547
#define NORMAL_ACROSS 1448
static Vec3 s_corner_normals[6][4];

static int16_t corner_component(int16_t face, int16_t vertex) {
    if (face) return face > 0 ? NORMAL_ALONG : -NORMAL_ALONG;
    return vertex > 0 ? NORMAL_ACROSS : -NORMAL_ACROSS;
}

static void build_corner_normals(void) {
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 4; ++c) {
            const Vec3 *v = &s_vertices[s_faces[f][c]], *n = &s_normals[f];
            Vec3 *out = &s_corner_normals[f][c];
            out->x = corner_component(n->x, v->x);
            out->y = corner_component(n->y, v->y);
            out->z = corner_component(n->z, v->z);
            out->pad = 0;
        }
}

/* Direction towards the light (upper left, in front), 4096 long. */
static const int32_t s_light[3] = {-2080, -2496, -2496};

static int16_t s_rotation[9] __attribute__((aligned(4)));
static int16_t s_light_matrix[9] __attribute__((aligned(4)));
static const int16_t s_light_colour[9] __attribute__((aligned(4))) = {4096, 0, 0, 4096, 0, 0, 4096, 0, 0};

void cube_init(const uint16_t *texels) {
    gte_set_screen(DEMO_SCREEN_W / 2, DEMO_SCREEN_H / 2, 280);
    gte_set_colour_matrix(s_light_colour);
    gte_set_background(1100, 1000, 1300);
    build_corner_normals();
    cube_texture_init(texels);
}

/* Rotation about y, then about x, then scaled (4096 = 1). */
static void build_rotation(uint32_t ax, uint32_t ay, int32_t scale) {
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
    for (int i = 0; i < 9; ++i) s_rotation[i] = (int16_t)((s_rotation[i] * scale) >> 12);
}

void cube_draw(uint32_t angle_x, uint32_t angle_y, int32_t x, int32_t y, int32_t z, int32_t scale) {
    build_rotation(angle_x, angle_y, scale);
    gte_set_rotation(s_rotation);
    gte_set_light_matrix(s_light_matrix);
    gte_set_translation(x, y, z);
    for (int f = 0; f < 6; ++f) {
        const uint8_t *v = s_faces[f];
        uint32_t xy[4];
        if (gte_project3(&s_vertices[v[0]], &s_vertices[v[1]], &s_vertices[v[2]], xy) <= 0) continue;
        xy[3] = gte_project1(&s_vertices[v[3]]);
        uint32_t z = gte_average_z4();
        uint32_t colour[4];
        for (int c = 0; c < 4; ++c) colour[c] = gte_light(&s_corner_normals[f][c], s_tints[f]);
        gfx_textured_quad_xy(z, xy, colour, s_uv, CUBE_TEXTURE_PAGE, 0);
    }
}
