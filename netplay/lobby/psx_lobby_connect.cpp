// The lobby connection: URL, the background connect worker and its hand-off
// by generation, disconnect and the reset that keeps the player's identity.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/psx_lobby_internal.h"
#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_sha1.h"
#include "platform/env/psx_env.h"

PsxLobbyClientRecord g_lc;

namespace {

// With no setting, the lobby is the stand-in service on this machine.
constexpr const char *kDefaultLobbyUrl = "ws://127.0.0.1:8765/";
// The limit applies to each address tried, not to the whole connect, and a wait interrupted by a
// signal starts over in full.
constexpr int kConnectWaitMs = 3000;

// What one connect request hands its worker: a copy, so a reset of the
// record while the worker runs cannot change what it reads.
struct ConnectJob {
    uint32_t gen;
    char host[128];
    int port;
    char path[128];
    // 16 random bytes make 24 base64 characters, plus the terminator.
    char key[25];
};

pthread_t g_connect_thread;
// True from a successful pthread_create until the join, so it can stay true after the worker has
// returned.
bool g_connect_thread_live = false;
ConnectJob *g_connect_job = nullptr;
// Numbers the connect requests. A worker's result counts only if its number is still the current
// one.
std::atomic<uint32_t> g_connect_gen{0};
std::atomic<int> g_connect_cancel{0};
int g_lc_tcp_connecting = 0;
std::atomic<int> g_connect_worker_fd{-1};
std::atomic<int> g_connect_worker_rc{-1};
std::atomic<uint32_t> g_connect_worker_gen{0};
std::atomic<int> g_connect_worker_done{0};

// Skips 0 on wrap-around (0xFFFFFFFF is followed by 1), as 0 is the starting value that belongs to
// no request.
uint32_t next_gen() {
    uint32_t g = g_connect_gen.load() + 1;
    if (g == 0) g = 1;
    g_connect_gen.store(g);
    return g;
}

bool superseded(uint32_t gen) { return g_connect_cancel.load() || g_connect_gen.load() != gen; }

int set_blocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

int wait_socket_connected(int fd) {
    // POLLOUT is reported for a failed connect as well as a good one, so SO_ERROR has to be read
    // to tell them apart.
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = poll(&p, 1, kConnectWaitMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
    return 0;
}

// The opening handshake request, sent once on the blocking socket.
int lobby_send_ws_upgrade(int fd, ConnectJob *job) {
    uint8_t raw[16];
    if (vlox_os_random_bytes(raw, sizeof raw) != 0) return -4;
    vlox_base64_encode(raw, sizeof raw, job->key, sizeof job->key);
    char request[512];
    const int n = std::snprintf(request, sizeof request,
                                "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                                job->path[0] ? job->path : "/", job->host, job->port, job->key);
    // A request that does not fit is refused, since a cut one would lack the blank line that ends
    // the headers.
    if (n < 0 || size_t(n) >= sizeof request) return -4;
    // MSG_NOSIGNAL makes a connection closed by the peer an error return here instead of a SIGPIPE
    // that would end the process.
    return send(fd, request, size_t(n), MSG_NOSIGNAL) < 0 ? -4 : 0;
}

// Connects to the first address that answers; the socket or -1 with *rc set.
int connect_any(ConnectJob *job, int *rc) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    std::snprintf(service, sizeof service, "%d", job->port);
    addrinfo *found = nullptr;
    // A failed lookup gives -2, but -1 if the request was superseded meanwhile; the failure below
    // chooses between -3 and -1 in the same way.
    if (getaddrinfo(job->host, service, &hints, &found) != 0 || !found) {
        *rc = superseded(job->gen) ? -1 : -2;
        return -1;
    }
    int fd = -1;
    // Cancelling is noticed between addresses; a lookup or a wait already under way runs to its
    // end first.
    for (addrinfo *a = found; a && !g_connect_cancel.load() && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Non-blocking, so that connect returns at once and the wait is bounded by the poll
        // instead of the system's own timeout.
        set_blocking(fd, false);
        const int c = connect(fd, a->ai_addr, a->ai_addrlen);
        if ((c != 0 && errno != EINPROGRESS && errno != EWOULDBLOCK) || (c != 0 && wait_socket_connected(fd) != 0)) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) *rc = superseded(job->gen) ? -1 : -3;
    return fd;
}

// Runs on its own thread and touches only its job and the atomics, never g_lc. The job is not
// freed here: lobby_finish_connect_worker still needs the key from it.
void *lobby_connect_worker(void *arg) {
    ConnectJob *job = static_cast<ConnectJob *>(arg);
    int rc = -1;
    int fd = connect_any(job, &rc);
    if (fd >= 0) {
        set_blocking(fd, true);
        if (superseded(job->gen)) {
            rc = -1;
        } else {
            rc = lobby_send_ws_upgrade(fd, job);
            // Checked again because a disconnect may have come during the send; the socket is then
            // closed here.
            if (rc == 0 && superseded(job->gen)) rc = -1;
        }
        if (rc != 0) {
            close(fd);
            fd = -1;
        }
    }
    // The done flag must be stored last: the other thread reads the socket, result and generation
    // once it sees the flag, so they have to be in place by then.
    g_connect_worker_fd.store(fd);
    g_connect_worker_rc.store(rc);
    g_connect_worker_gen.store(job->gen);
    g_connect_worker_done.store(1);
    return nullptr;
}

// Takes over the worker's result on the client's thread. The join waits if the worker is still
// running, which is why lobby_poll_connect_worker calls this only once done is set.
void lobby_finish_connect_worker() {
    if (g_connect_thread_live) {
        pthread_join(g_connect_thread, nullptr);
        g_connect_thread_live = false;
    }
    const int rc = g_connect_worker_rc.load();
    const uint32_t gen = g_connect_worker_gen.load();
    // The exchange moves ownership of the descriptor here, so it is either stored in g_lc or
    // closed, and never twice.
    const int fd = g_connect_worker_fd.exchange(-1);
    g_lc_tcp_connecting = 0;
    g_connect_worker_done.store(0);
    ConnectJob *job = g_connect_job;
    g_connect_job = nullptr;
    // A result from an older generation, a failed connect or a missing job is thrown away with its
    // socket.
    if (gen != g_connect_gen.load() || rc != 0 || !job) {
        if (fd >= 0) close(fd);
        std::free(job);
        return;
    }
    g_lc.socket = fd;
    // The worker left the socket blocking for its send; from here on the pump uses it and must not
    // block.
    set_blocking(fd, false);
    std::snprintf(g_lc.handshake_key, sizeof g_lc.handshake_key, "%s", job->key);
    std::free(job);
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    g_lc.peer_address[0] = 0;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0) {
        const void *addr = peer.ss_family == AF_INET6
                               ? static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_addr)
                               : static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(&peer)->sin_addr);
        if (!inet_ntop(peer.ss_family, addr, g_lc.peer_address, sizeof g_lc.peer_address)) g_lc.peer_address[0] = 0;
    }
    if (g_lc.peer_address[0] && std::strcmp(g_lc.peer_address, g_lc.url_host) != 0)
        std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", g_lc.peer_address, g_lc.url_host);
    // Connected means that the TCP link is up and the request sent. upgraded stays 0 until the
    // handshake answer, which is gathered in http from an empty buffer.
    g_lc.connected = 1;
    g_lc.upgraded = 0;
    g_lc.http_fill = 0;
    g_lc.http[0] = 0;
}

void close_lobby_socket() {
    if (g_lc.socket >= 0) close(g_lc.socket);
    g_lc.socket = -1;
}

// The bracketed form is listed because lobby_parse_url leaves the brackets in the host.
bool is_loopback_host(const char *host) {
    return std::strcmp(host, "localhost") == 0 || std::strncmp(host, "127.", 4) == 0 || std::strcmp(host, "::1") == 0 ||
           std::strcmp(host, "[::1]") == 0;
}

}  // namespace

void lobby_poll_connect_worker() {
    if (g_connect_worker_done.load()) lobby_finish_connect_worker();
}

// The defaults outside an agreed match: 4:3, bios_hle on, input delay 2 and prediction 4. `valid`
// stays 0, so they do not pass for agreed capabilities.
PsxLobbyMatchCaps lobby_reset_caps() {
    PsxLobbyMatchCaps c{};
    c.aspect_num = 4;
    c.aspect_den = 3;
    c.bios_hle = 1;
    c.input_delay = 2;
    c.input_prediction = 4;
    return c;
}

// Saves the names on the stack across the wipe of the record. The local sizes must stay in step
// with the record's arrays, because they are copied whole. Callers close the socket first, or its
// descriptor would be lost.
void lobby_client_reset_keep_identity() {
    char name[64], game[64], version[32];
    std::memcpy(name, g_lc.display_name, sizeof name);
    std::memcpy(game, g_lc.game_name, sizeof game);
    std::memcpy(version, g_lc.game_version, sizeof version);
    g_lc = PsxLobbyClientRecord{};
    // 0 is a valid descriptor, so "no socket" has to be -1.
    g_lc.socket = -1;
    std::memcpy(g_lc.display_name, name, sizeof name);
    std::memcpy(g_lc.game_name, game, sizeof game);
    std::snprintf(g_lc.game_version, sizeof g_lc.game_version, "%s", version[0] ? version : "dev");
    g_lc.caps = lobby_reset_caps();
}

int lobby_parse_url(const char *url, char *host, size_t host_size, int *port, char *path, size_t path_size) {
    if (!url || !host || !port || !path) return -1;
    if (std::strncmp(url, "wss://", 6) == 0) return -1;
    if (std::strncmp(url, "ws://", 5) == 0) url += 5;
    const char *slash = std::strchr(url, '/');
    const size_t authority_len = slash ? size_t(slash - url) : std::strlen(url);
    const char *path_text = slash ? slash : "/";
    // 191 characters leave room for the terminator in authority[192]; a path that would not fit is
    // refused, not cut.
    if (authority_len == 0 || authority_len > 191 || std::strlen(path_text) >= path_size) return -1;
    char authority[192];
    std::memcpy(authority, url, authority_len);
    authority[authority_len] = 0;
    int p = kLobbyDefaultPort;
    char *colon = std::strrchr(authority, ':');
    if (colon && !std::strchr(authority, ']')) {
        char *end = nullptr;
        errno = 0;
        const long v = std::strtol(colon + 1, &end, 10);
        if (colon[1] == 0 || *end || errno || v < 1 || v > 65535) return -1;  // no wrapped ports
        p = int(v);
        *colon = 0;
    }
    if (!authority[0] || std::strlen(authority) >= host_size) return -1;
    std::snprintf(host, host_size, "%s", authority);
    std::snprintf(path, path_size, "%s", path_text);
    *port = p;
    return 0;
}

const char *psx_lobby_default_url() {
    const char *env = psx_env_text(PsxEnv::PSX_NET_LOBBY_URL);
    return env ? env : kDefaultLobbyUrl;
}

int psx_lobby_connect(const char *url) {
    if (psx_lobby_connected() || g_lc_tcp_connecting) return 0;
    // After a disconnect the old worker may still be running. It is cancelled and joined before
    // the shared result fields are used again, so this call can wait for a lookup or connect
    // attempt to end.
    if (g_connect_thread_live || g_connect_worker_done.load()) {
        g_connect_cancel.store(1);
        lobby_finish_connect_worker();
    }
    // The old state goes before the URL is parsed, so a bad URL also leaves the client
    // disconnected and reset.
    lobby_reach_stop_all();
    close_lobby_socket();
    lobby_client_reset_keep_identity();
    ConnectJob job{};
    if (lobby_parse_url(url ? url : psx_lobby_default_url(), job.host, sizeof job.host, &job.port, job.path,
                        sizeof job.path) != 0)
        return -1;
    std::snprintf(g_lc.url_host, sizeof g_lc.url_host, "%s", job.host);
    std::snprintf(g_lc.url_path, sizeof g_lc.url_path, "%s", job.path);
    g_lc.port = job.port;
    // Generation, cancel flag and result fields must all be set before the thread starts, or the
    // new worker could see itself as superseded or have its result overwritten.
    job.gen = next_gen();
    g_connect_cancel.store(0);
    g_connect_worker_done.store(0);
    g_connect_worker_rc.store(-1);
    g_connect_worker_fd.store(-1);
    g_lc_tcp_connecting = 1;
    // The worker outlives this call, so it gets a heap copy. On success g_connect_job keeps the
    // pointer until lobby_finish_connect_worker frees it; on failure it is freed here.
    auto *heap = static_cast<ConnectJob *>(std::malloc(sizeof(ConnectJob)));
    if (heap) *heap = job;
    if (!heap || pthread_create(&g_connect_thread, nullptr, lobby_connect_worker, heap) != 0) {
        std::free(heap);
        g_lc_tcp_connecting = 0;
        return -3;
    }
    g_connect_job = heap;
    g_connect_thread_live = true;
    return 0;
}

int psx_lobby_connected() { return g_lc.connected && g_lc.socket >= 0 ? 1 : 0; }

int psx_lobby_connecting() {
    // Also 1 after a disconnect, until the abandoned worker has been collected.
    return g_lc_tcp_connecting || g_connect_thread_live || g_connect_worker_done.load() ? 1 : 0;
}

void psx_lobby_disconnect() {
    // The new generation makes a running worker's result stale. That worker is not waited for: the
    // next poll or connect collects it, closes its socket and frees its job.
    next_gen();
    g_connect_cancel.store(1);
    g_lc_tcp_connecting = 0;
    if (g_connect_worker_done.load()) lobby_finish_connect_worker();
    g_lc.launch_handoff = 0;
    lobby_reach_stop_all();
    close_lobby_socket();
    lobby_client_reset_keep_identity();
}

int lobby_warn_password_in_clear(const char *password) {
    // Judged by the host in the URL, not by the address it resolved to. Returns 1 when the warning
    // was printed.
    if (!password || !*password || is_loopback_host(g_lc.url_host)) return 0;
    std::fprintf(stderr, "psx_lobby: warning: the lobby password travels unencrypted (ws://) to %s\n", g_lc.url_host);
    return 1;
}
