#include "diagnostics/debug_hooks.h"

#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/freeze/freeze_heartbeat.h"
#include "diagnostics/server/debug_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int s_halted = 0;
// Callers often pass a text on their own stack; the reason must outlive it
// (the heartbeat thread reads it until the process ends).
char s_reason[512];
}  // namespace

void psx_fatal_halt(const char *message) {
    if (!s_halted) {
        s_halted = 1;
        snprintf(s_reason, sizeof s_reason, "%s", message ? message : "(fatal)");
        const char *none = nullptr;
        g_psx_fatal_reason.compare_exchange_strong(none, s_reason);
        psx_crash_trace_dump(s_reason, nullptr);
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason.load());
    }
    // A listening debug server stays live for post-mortem questions; its
    // "quit" ends the process. Without one the process ends here.
    debug_server_serve_post_mortem(g_psx_fatal_reason.load());
    const char *text = message ? message : "(fatal)";
    fputs(text, stderr);
    size_t n = strlen(text);
    if (n == 0 || text[n - 1] != '\n') fputc('\n', stderr);
    fflush(stderr);
    fflush(stdout);
    exit(1);
}
