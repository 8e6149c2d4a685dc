/* Quarter of a sine wave, 4096 = 1.0, 64 steps per quarter turn. */
#include "demo_math.h"

/* Holds 65 entries so that the mirrored quarters can read index 64, the peak. */
static const int16_t quarter_sine[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189, 1285, 1380, 1474, 1567,
    1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967,
    3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857,
    3889, 3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096,
};

/* Angles run 0..255 for a whole turn. */
int32_t demo_sin(uint32_t angle) {
    angle &= 255;
    uint32_t q = angle & 63;
    switch (angle >> 6) {
        case 0: return quarter_sine[q];
        /* Odd quarters read the table backwards: angle 80 has q = 16 and gives entry 48, 3784. */
        case 1: return quarter_sine[64 - q];
        case 2: return -quarter_sine[q];
        default: return -quarter_sine[64 - q];
    }
}

/* Cosine leads sine by a quarter turn; demo_sin's mask wraps sums past 255. */
int32_t demo_cos(uint32_t angle) { return demo_sin(angle + 64); }
