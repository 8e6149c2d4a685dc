#include "diagnostics/psx_fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The run report and the freeze dump join this once diagnostics are built;
// for now the message goes to stderr and the process ends.
void psx_fatal_halt(const char *message) {
    const char *text = message ? message : "(no message)";
    fputs(text, stderr);
    size_t n = strlen(text);
    if (n == 0 || text[n - 1] != '\n') fputc('\n', stderr);
    fflush(stderr);
    fflush(stdout);
    exit(1);
}
