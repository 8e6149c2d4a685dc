#include "runtime/bios_hle/guest_tty.h"

#include <cstdio>
#include <cstring>

#include "runtime/machine/psx_services.h"

namespace {

// A longer line goes out in pieces of this length.
constexpr size_t kLineMax = 255;
constexpr char kBootErrorPrefix[] = "OPENBIOS boot: ";

char s_line[kLineMax + 1];
size_t s_length;
int s_echo;

void end_line() {
    s_line[s_length] = '\0';
    const bool boot_error = std::strncmp(s_line, kBootErrorPrefix, sizeof kBootErrorPrefix - 1) == 0;
    // A rollback replays frames the user has already seen: their lines too.
    const bool replay = g_psx_services.psx_netplay_is_resimulating && g_psx_services.psx_netplay_is_resimulating();
    if ((s_echo || boot_error) && !replay) {
        std::fprintf(stderr, "tty: %s\n", s_line);
        std::fflush(stderr);
    }
    s_length = 0;
}

}  // namespace

void psx_guest_tty_put(uint8_t c) {
    if (c == '\r') return;  // the console's TTY writes CR LF
    if (c == '\n') return end_line();
    s_line[s_length++] = c ? char(c) : ' ';
    if (s_length == kLineMax) end_line();
}

void psx_guest_tty_set_echo(int on) { s_echo = on != 0; }
void psx_guest_tty_reset() { s_length = 0; }
