// The debug server frame: start, the I/O thread and its hand-off to the
// emulation thread, the response buffer, the blocking send, status and
// shutdown. The socket listens on 127.0.0.1 only, and a connection is served
// only when its peer socket belongs to this process's user.
#include "diagnostics/server/debug_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "diagnostics/commands/debug_fn_trace.h"
#include "diagnostics/commands/debug_phase_sampler.h"
#include "diagnostics/commands/debug_thread_rings.h"
#include "diagnostics/commands/debug_trace_stores.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/freeze/starvation.h"
#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_peer.h"
#include "diagnostics/server/debug_server_internal.h"
#include "diagnostics/traces/fntrace.h"
#include "platform/env/psx_env.h"
#include "runtime/machine/lockstep.h"

namespace {

constexpr std::size_t kRequestCap = 8192;  // 8,191 characters and the zero
constexpr uint64_t kRequestLineMs = 2000;  // a request line must be complete within this
constexpr std::size_t kResponseStart = 65536;
constexpr std::size_t kResponseMax = std::size_t(64) << 20;
constexpr char kPingAnswer[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kBusyAnswer[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

int32_t s_port = 4470;
int s_listen = -1;
int32_t s_listen_err;

// The hand-off: s_io_mutex guards the request text, its number and the state.
std::mutex s_io_mutex;
std::condition_variable s_io_req_cv, s_io_resp_cv;
int s_io_state;  // 0 idle, 1 request pending, 2 response ready
char s_io_req[kRequestCap];
uint64_t s_io_req_number;           // the pending request's number
std::atomic<bool> s_handoff_ready;  // the hand-off exists (set once the buffer is had)
std::atomic<bool> s_io_running;
std::thread s_io_thread;
int s_wait_step_ms = 1000, s_wait_steps = 30;

// The response: written by the emulation thread while a request is pending,
// read by the I/O thread once the state is 2.
char *s_resp_buf;
std::size_t s_resp_len, s_resp_cap;
int s_in_command;
bool s_quit_requested;
void (*s_quit_handler)();
bool s_post_mortem;  // serving after a fatal stop

std::atomic<uint64_t> s_tcp_send_stall_ms;
uint64_t s_poll_calls;
uint64_t s_requests_served;

uint64_t now_ms() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void send_all_blocking(int fd, const char *data, std::size_t len) {
    const uint64_t start = now_ms();
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    while (sent < len && now_ms() - start <= 15000) {
        std::size_t chunk = len - sent < (std::size_t(1) << 20) ? len - sent : (std::size_t(1) << 20);
        ssize_t k = send(fd, data + sent, chunk, MSG_NOSIGNAL);
        if (k <= 0) break;
        sent += (std::size_t)k;
        starvation_watchdog_heartbeat();
    }
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    s_tcp_send_stall_ms.fetch_add(now_ms() - start, std::memory_order_relaxed);
}

// Reads the request line: true with the text in buf when a line (or 8,191
// bytes) arrived; false when the peer closed first, the line is not complete
// within 2 s (one I/O thread serves every client, so a half-sent line must
// not hold the others) or the server stops.
bool read_request(int fd, char *buf) {
    const uint64_t start = now_ms();
    std::size_t n = 0;
    while (n < kRequestCap - 1) {
        const uint64_t waited = now_ms() - start;
        if (waited >= kRequestLineMs) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, int(std::min<uint64_t>(100, kRequestLineMs - waited)));
        if (!s_io_running.load()) return false;
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        ssize_t k = recv(fd, buf + n, kRequestCap - 1 - n, 0);
        if (k <= 0) return false;
        if (char *nl = (char *)std::memchr(buf + n, '\n', (std::size_t)k)) {
            n = (std::size_t)(nl - buf);
            buf[n] = 0;
            if (n && buf[n - 1] == '\r') buf[--n] = 0;
            return true;
        }
        n += (std::size_t)k;
    }
    buf[n] = 0;
    if (n && buf[n - 1] == '\r') buf[--n] = 0;
    return true;
}

void serve(int fd) {
    static char request[kRequestCap];  // the I/O thread's own
    if (!read_request(fd, request)) return;
    if (std::strstr(request, "\"ping\"")) {
        send_all_blocking(fd, kPingAnswer, sizeof kPingAnswer - 1);
        return;
    }
    std::unique_lock<std::mutex> lock(s_io_mutex);
    std::memcpy(s_io_req, request, std::strlen(request) + 1);
    s_io_state = 1;
    s_io_req_number++;
    s_io_req_cv.notify_all();
    int timeouts = 0;
    while (s_io_state != 2 && s_io_running.load()) {
        if (s_io_resp_cv.wait_for(lock, std::chrono::milliseconds(s_wait_step_ms)) == std::cv_status::timeout &&
            ++timeouts >= s_wait_steps)
            break;
    }
    if (s_io_state != 2) {
        lock.unlock();  // the request stays pending for the next poll
        send_all_blocking(fd, kBusyAnswer, sizeof kBusyAnswer - 1);
        return;
    }
    // State 2: the emulation thread leaves the response alone until the next
    // request is handed over, which only this thread does.
    lock.unlock();
    if (s_resp_len) send_all_blocking(fd, s_resp_buf, s_resp_len);
    lock.lock();
    s_io_state = 0;
    s_io_resp_cv.notify_all();
}

void io_thread_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    while (s_io_running.load()) {
        pollfd p{s_listen, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r <= 0) continue;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(s_listen, (sockaddr *)&peer, &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (!s_io_running.load()) break;
            usleep(5000);
            continue;
        }
        sockaddr_in local{};
        socklen_t local_len = sizeof local;
        getsockname(fd, (sockaddr *)&local, &local_len);
        const DebugPeer who{peer.sin_addr.s_addr, ntohs(peer.sin_port), local.sin_addr.s_addr, ntohs(local.sin_port)};
        if (debug_peer_is_our_user(who)) serve(fd);
        close(fd);
    }
}

void reset_response() {
    s_resp_len = 0;
    if (s_resp_buf) s_resp_buf[0] = 0;
}

void append(const char *text, std::size_t n) {
    if (!s_in_command) return;
    const std::size_t need = s_resp_len + n + 2;
    if (need > s_resp_cap) {
        std::size_t cap = s_resp_cap ? s_resp_cap : kResponseStart;
        while (cap < need) cap *= 2;
        if (cap > kResponseMax) return;
        char *grown = (char *)std::realloc(s_resp_buf, cap);
        if (!grown) return;
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, text, n);
    s_resp_buf[s_resp_len + n] = '\n';
    s_resp_buf[s_resp_len + n + 1] = 0;
    s_resp_len += n + 1;
}

void execute(const char *request) {
    if (!*request) return;
    char name[64];
    debug_request_name(request, name);
    const int32_t id = json_get_int(request, "id", 0);
    const DebugServerCommand *row = debug_server_find(name);
    if (!row) {
        debug_send_error(id, "unknown command");
    } else if (!row->handler) {
        debug_send_error(id, "not built");
    } else {
        ls_suppress_begin();
        row->handler(id, request);
        ls_suppress_end();
    }
}

// After "quit": let the I/O thread send the answer (bounded), then end: the
// program's own quit handler ends the run as its normal end does; without one
// (or after a fatal stop, which no run loop follows) the server shuts down and
// the process exits with 0.
void finish_quit() {
    std::unique_lock<std::mutex> lock(s_io_mutex);
    s_io_resp_cv.wait_for(lock, std::chrono::seconds(2), [] { return s_io_state != 2; });
    lock.unlock();
    s_quit_requested = false;
    if (s_quit_handler && !s_post_mortem) {
        s_quit_handler();
        return;
    }
    debug_server_shutdown();
    std::fflush(stdout);
    std::exit(0);
}

void read_switches() {
    if (int64_t frame = 0; psx_env_number(PsxEnv::PSX_RECORD_FRAME, &frame)) debug_read_record_arm(frame);
    if (const char *v = psx_env_text(PsxEnv::PSX_READ_WATCH)) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", v);
        if (char *comma = std::strchr(text, ',')) {
            *comma = 0;
            s_rwatch_lo = (uint32_t)std::strtoul(text, nullptr, 0);
            s_rwatch_hi = (uint32_t)std::strtoul(comma + 1, nullptr, 0);
            if (s_rwatch_lo < s_rwatch_hi) g_ram_read_watch_active = 1;
        }
    }
}

}  // namespace

void debug_server_init(int32_t port) {
    if (port > 0) s_port = port;
    read_switches();
    s_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s_listen < 0) {
        s_listen_err = errno;
        std::printf("psxtovrel: debug server socket() FAILED\n");
        std::fflush(stdout);
        return;
    }
    int one = 1;
    setsockopt(s_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)s_port);
    if (bind(s_listen, (sockaddr *)&addr, sizeof addr) != 0 || listen(s_listen, 16) != 0) {
        s_listen_err = errno;
        std::printf("psxtovrel: debug server bind(%d) FAILED\n", s_port);
        std::fflush(stdout);
        close(s_listen);
        s_listen = -1;
        return;
    }
    std::printf("psxtovrel: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);
    if (!s_resp_buf) {
        s_resp_buf = (char *)std::malloc(kResponseStart);
        s_resp_cap = s_resp_buf ? kResponseStart : 0;
    }
    if (s_resp_buf) {
        s_handoff_ready.store(true);
        s_io_running.store(true);
        try {
            s_io_thread = std::thread(io_thread_main);
        } catch (...) {
            s_io_running.store(false);
        }
        // Every exit of the process joins the I/O thread first: a thread still
        // joinable when its object is destroyed ends the process with abort.
        static bool s_exit_hook = std::atexit([] { debug_server_shutdown(); }) == 0;
        (void)s_exit_hook;
    }
    debug_frame_record_init();
    fntrace_arm_from_env();
    debug_fn_trace_init();
    debug_fn_trace_filter_from_env();
    debug_trace_ranges_install_defaults();
    debug_trace_stores_init(kDebugTraceCapacities);
    debug_thread_rings_init(kThreadRingCapacities);
    phase_sampler_start();
    s_pc_probe_sample_max = 48;
    pc_probe_arm_from_env();
    debug_sio_rings_init();
    for (DebugWatchpoint &w : s_watchpoints) w = DebugWatchpoint{};
    debug_snapshots_clear();
}

void debug_server_poll() {
    s_poll_calls++;
    starvation_watchdog_heartbeat();
    if (!s_handoff_ready.load(std::memory_order_relaxed) || s_in_command) return;
    static char request[kRequestCap];  // emulation thread only
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        if (s_io_state != 1) return;
        std::memcpy(request, s_io_req, sizeof request);
        number = s_io_req_number;
    }
    reset_response();
    s_in_command = 1;
    execute(request);
    s_in_command = 0;
    s_requests_served++;
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        // A completion whose request the I/O thread gave up on and replaced
        // answers nothing: the newer request stays pending.
        if (s_io_state == 1 && s_io_req_number == number) {
            s_io_state = 2;
            s_io_resp_cv.notify_all();
        }
    }
    if (s_quit_requested) finish_quit();
}

std::string debug_server_run_request(const char *request) {
    reset_response();
    s_in_command = 1;
    execute(request ? request : "");
    s_in_command = 0;
    std::string out = s_resp_buf ? std::string(s_resp_buf, s_resp_len) : std::string();
    reset_response();
    return out;
}

void debug_server_get_status(int32_t *listening, int32_t *port, int32_t *listen_err) {
    if (listening) *listening = s_listen >= 0 ? 1 : 0;
    if (port) *port = s_port;
    if (listen_err) *listen_err = s_listen_err;
}

void debug_server_shutdown() {
    s_io_running.store(false);
    if (s_io_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s_io_mutex);
            s_io_resp_cv.notify_all();
        }
        s_io_thread.join();
    }
    if (s_listen >= 0) {
        close(s_listen);
        s_listen = -1;
    }
    s_handoff_ready.store(false);
    std::lock_guard<std::mutex> lock(s_io_mutex);
    s_io_state = 0;
}

int debug_server_is_connected() { return 0; }

void debug_server_send_line(const char *text) {
    if (text) append(text, std::strlen(text));
}

void debug_server_send_fmt(const char *fmt, ...) {
    if (!s_in_command || !fmt) return;
    static char small[65536];  // emulation thread only; handlers may run on small guest-thread stacks
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if ((std::size_t)n < sizeof small) {
        append(small, (std::size_t)n);
        return;
    }
    char *big = (char *)std::malloc((std::size_t)n + 1);
    if (!big) return;
    va_start(ap, fmt);
    std::vsnprintf(big, (std::size_t)n + 1, fmt, ap);
    va_end(ap);
    append(big, (std::size_t)n);
    std::free(big);
}

uint64_t debug_server_get_tcp_stall_ms() { return s_tcp_send_stall_ms.load(std::memory_order_relaxed); }
uint64_t debug_server_get_tcp_drops() { return 0; }
uint64_t debug_server_poll_calls() { return s_poll_calls; }
uint64_t debug_server_requests_served() { return s_requests_served; }

void debug_server_request_quit() { s_quit_requested = true; }

void debug_server_set_quit_handler(void (*handler)()) { s_quit_handler = handler; }

bool debug_server_serve_post_mortem(const char *reason) {
    if (s_listen < 0 || !s_io_running.load()) return false;
    s_post_mortem = true;
    s_in_command = 0;  // a command that stopped fatally answers nothing more
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 reason ? reason : "(fatal)", s_port);
    std::fflush(stderr);
    for (;;) {
        debug_server_poll();
        usleep(1000);
    }
}

void debug_server_set_response_wait(int step_ms, int steps) {
    s_wait_step_ms = step_ms > 0 ? step_ms : 1000;
    s_wait_steps = steps > 0 ? steps : 30;
}

void debug_send_error(int32_t id, const char *error) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, error);
}

void debug_send_ok(int32_t id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }
