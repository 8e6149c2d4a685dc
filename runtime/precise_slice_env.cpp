/*
 * Latches one environment variable into g_psx_precise_slice; later calls leave the flag as it
 * stands.
 */
#include <cstdlib>

#include "runtime/precise_slice.h"
#include "runtime/psx_cycles.h"

void psx_precise_slice_init_from_env() {
    static int s_read = 0;
    if (s_read)
        return;
    s_read = 1;
    const char *value = getenv("PSX_PRECISE_SLICE");
    g_psx_precise_slice = value && value[0] == '1';
}
