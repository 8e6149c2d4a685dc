/* The smallest useful guest program: a little arithmetic, a zero-initialised
   array, a string copy, and results left for the test to read. */
#include "psx_guest.h"

static uint32_t squares[16];
static const char greeting[] = "hello, console";

int main(void) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        squares[i] += i * i;
        sum += squares[i];
    }
    char copy[sizeof greeting];
    memcpy(copy, greeting, sizeof greeting);
    psx_guest_results[0] = sum;
    psx_guest_results[1] = (uint32_t)memcmp(copy, greeting, sizeof greeting);
    psx_guest_results[2] = (uint32_t)(int32_t)-12345 / 7u;
    return 42;
}
