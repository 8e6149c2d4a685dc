// Process-wide handlers: the stop request, abort, host faults and normal exit.
#include "diagnostics/crash/crash_host.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/crash/psx_stop.h"
#include "diagnostics/freeze/freeze_heartbeat.h"
#include "diagnostics/traces/diag_memory.h"
#include "diagnostics/traces/diag_text.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

std::atomic<const char *> g_psx_fatal_reason{nullptr};

namespace {

std::atomic<const char *> s_exit_origin{"unknown"};
volatile sig_atomic_t s_stop_signal = 0;
char s_signal_reason[64];

constexpr size_t kAltStackBytes = 256 * 1024;  // the report and dump formatters run on it
alignas(16) char s_alt_stack[kAltStackBytes];

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

void note_fatal(const char *reason) {
    const char *none = nullptr;
    g_psx_fatal_reason.compare_exchange_strong(none, reason);
}

// Ends the process the way the signal itself would.
void die_by(int signo) {
    signal(signo, SIG_DFL);
    raise(signo);
}

void stop_handler(int signo) {
    // A second request while the loop still runs: the user insists, so the
    // signal's own disposition ends the process at once.
    if (s_stop_signal) die_by(signo);
    s_stop_signal = signo;
}

void abort_handler(int signo) {
    diag_format(s_signal_reason, sizeof s_signal_reason, "signal_%d", signo);
    psx_crash_trace_dump(s_signal_reason, nullptr);
    note_fatal(s_signal_reason);
    freeze_heartbeat_fatal_dump(s_signal_reason);
    die_by(signo);
}

void fault_handler(int signo, siginfo_t *info, void *context) {
    PsxCrashException e{signo, info, (const ucontext_t *)context};
    psx_crash_trace_dump("seh", &e);
    note_fatal("seh");
    freeze_heartbeat_fatal_dump("seh");
    // Returning re-runs the faulting instruction under the default action; a
    // sent (not raised-by-fault) signal is raised again for the same effect.
    die_by(signo);
}

void atexit_handler() {
    // The heartbeat reads device state that static destructors may tear down
    // after this handler: it ends first.
    freeze_heartbeat_stop();
    if (!g_psx_fatal_reason.load()) psx_crash_trace_dump("atexit", nullptr);
}

int install(int signo, void (*handler)(int), int flags) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    return sigaction(signo, &sa, nullptr);
}

}  // namespace

int psx_stop_requested() { return s_stop_signal; }
void psx_crash_trace_set_exit_origin(const char *origin) {
    if (origin) s_exit_origin.store(origin);
}

const char *psx_crash_trace_exit_origin() { return s_exit_origin.load(); }

void psx_crash_trace_register_thread() {
    crash_host_register_thread();
    // Faults on this thread run their handler on an alternate stack, so a
    // stack overflow can still be reported. Each thread needs its own.
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    static thread_local char *own_stack = nullptr;
    if (!own_stack) own_stack = (char *)malloc(kAltStackBytes);
    if (!own_stack) return;
    stack_t ss{};
    ss.ss_sp = own_stack;
    ss.ss_size = kAltStackBytes;
    sigaltstack(&ss, nullptr);
}

int psx_crash_trace_install_handlers() {
    static int installed = 0;  // one exit handler, however often start-up asks
    if (installed) return 0;
    installed = 1;
    diag_memory_init();
    crash_host_register_thread();
    stack_t ss{};
    ss.ss_sp = s_alt_stack;
    ss.ss_size = sizeof s_alt_stack;
    sigaltstack(&ss, nullptr);

    install(SIGINT, stop_handler, SA_RESTART);
    install(SIGTERM, stop_handler, SA_RESTART);
    install(SIGHUP, stop_handler, SA_RESTART);
    install(SIGABRT, abort_handler, SA_ONSTACK);
    for (int signo : kFaultSignals) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = fault_handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(signo, &sa, nullptr);
    }
    return atexit(atexit_handler);
}
