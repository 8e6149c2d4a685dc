/*
 * Finds the addresses a player can give to others, and an id for the LAN lobby. Adapter rows come
 * from a replaceable source and pass through one filter, and both local address getters collect
 * that filtered list anew on each call. The external address takes one blocking HTTP exchange,
 * whose reply goes to a parser that needs no network. The player id is made once and then kept.
 */
#include "frontend/lan_lobby/lan_lobby_address.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/tovrel_launcher_c.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "platform/env/psx_env.h"
#include "platform/psx_host_interfaces.h"

namespace {

constexpr int kExternalTimeoutMs = 3000;
// Longest reply read from the address service (a status line, a few headers
// and an address).
constexpr size_t kMaxReplyBytes = 4096;

std::vector<QeNpAdapterRow> system_adapters() {
    std::vector<QeNpAdapterRow> rows;
    psx_host_interfaces([&rows](const PsxHostInterface &a) {
        QeNpAdapterRow *row = nullptr;
        // Entries that share a name merge into one row, so an adapter reported once per address
        // gathers them all. The row pointer must not outlive this call, because a later push_back
        // can move the rows.
        for (QeNpAdapterRow &r : rows)
            if (r.name == a.name) row = &r;
        if (!row) {
            rows.push_back(QeNpAdapterRow{});
            row = &rows.back();
            row->name = a.name;
        }
        row->up = row->up || a.up;
        row->loopback = row->loopback || a.loopback;
        if (!a.has_ipv4) return true;
        // The interface's address is in host byte order, while inet_ntop reads network order.
        in_addr address{htonl(a.ipv4)};
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address, text, sizeof text)) row->ipv4.emplace_back(text);
        return true;
    });
    return rows;
}

QeNpAdapterSource s_adapters = system_adapters;

// Four dot-separated decimal numbers of 0..255.
bool is_dotted_ipv4(const std::string &s) {
    in_addr a;
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

std::string s_lan_player_id;

}  // namespace

void qe_np_set_adapter_source(QeNpAdapterSource source) { s_adapters = source ? source : system_adapters; }

std::vector<QeNpLocalAddress> qe_np_collect_local_addresses() {
    std::vector<QeNpLocalAddress> out;
    for (const QeNpAdapterRow &row : s_adapters()) {
        if (!row.up || row.loopback) continue;
        for (const std::string &address : row.ipv4) {
            // The 63-character limit here and on the label bounds what the getters later copy into
            // fixed buffers.
            if (address.empty() || address.size() > 63 || address == "0.0.0.0" || address == "127.0.0.1") continue;
            bool repeat = false;
            for (const QeNpLocalAddress &have : out) repeat = repeat || have.address == address;
            if (!repeat) out.push_back({address, row.name.substr(0, 63)});
        }
    }
    return out;
}

int qe_np_local_ip(void *, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    const std::vector<QeNpLocalAddress> list = qe_np_collect_local_addresses();
    std::snprintf(buf, size, "%s", list.empty() ? "Unavailable" : list[0].address.c_str());
    return list.empty() ? 0 : 1;
}

int qe_np_local_address_get(void *, int index, TovrelLauncherCNetplayLocalAddress *out) {
    // A negative index returns before out is touched; an index past the end leaves it zeroed and
    // also gives 0.
    if (!out || index < 0) return 0;
    *out = TovrelLauncherCNetplayLocalAddress{};
    const std::vector<QeNpLocalAddress> list = qe_np_collect_local_addresses();
    if (size_t(index) < list.size()) {
        std::snprintf(out->address, sizeof out->address, "%s", list[size_t(index)].address.c_str());
        std::snprintf(out->label, sizeof out->label, "%s", list[size_t(index)].label.c_str());
    }
    return out->address[0] ? 1 : 0;
}

int qe_np_external_ip_from_reply(const std::string &reply, char *buf, size_t size) {
    int status = 0;
    // The two version numbers are matched but not stored, so a result of 1 means that the status
    // itself was read.
    if (std::sscanf(reply.c_str(), "HTTP/%*d.%*d %d", &status) != 1 || status != 200) return 0;
    const size_t blank = reply.find("\r\n\r\n");
    if (blank == std::string::npos) return 0;
    const std::string body = reply.substr(blank + 4);
    const size_t start = body.find_first_of("0123456789.");
    if (start == std::string::npos) return 0;
    const size_t end = body.find_first_not_of("0123456789.", start);
    // When the address ends the body, end is npos and the difference is huge; the minimum turns it
    // into 63 and substr stops at the end of the body.
    const std::string run = body.substr(start, std::min(end - start, size_t(63)));
    if (!is_dotted_ipv4(run)) return 0;
    std::snprintf(buf, size, "%s", run.c_str());
    return 1;
}

int qe_np_external_ip_query(const char *host, const char *port, char *buf, size_t size) {
    if (!buf || size == 0 || !host || !host[0]) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0 || !found) return 0;
    int result = 0;
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd >= 0) {
        timeval limit{kExternalTimeoutMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
            // Connection: close has the server end the stream after its reply, which lets the
            // receive loop finish without reading a content length.
            const std::string request = std::string("GET / HTTP/1.1\r\nHost: ") + host +
                                        "\r\nUser-Agent: psxtovrel-netplay/1.0\r\nConnection: close\r\n\r\n";
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
                std::string reply;
                char chunk[1024];
                ssize_t n;
                // The last chunk can pass the limit: 4000 bytes held plus 1024 received make 5024,
                // which substr cuts back to 4096.
                while (reply.size() < kMaxReplyBytes && (n = recv(fd, chunk, sizeof chunk, 0)) > 0)
                    reply.append(chunk, size_t(n));
                result = qe_np_external_ip_from_reply(reply.substr(0, kMaxReplyBytes), buf, size);
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return result;
}

int qe_np_external_ip(void *, char *buf, size_t size) {
    const char *host = psx_env_text(PsxEnv::PSX_NET_EXTERNAL_IP_HOST);
    return qe_np_external_ip_query(host, "80", buf, size);
}

const char *qe_np_lan_local_player_id() {
    // Once set, the id is not replaced, even if the online lobby assigns one later, so the
    // returned pointer stays valid.
    if (!s_lan_player_id.empty()) return s_lan_player_id.c_str();
    if (psx_lobby_player_id()[0]) {
        s_lan_player_id = psx_lobby_player_id();
        return s_lan_player_id.c_str();
    }
    uint64_t x = uint64_t(SDL_GetTicks()) ^ (uint64_t(reinterpret_cast<uintptr_t>(&s_lan_player_id)) << 32) ^
                 (uint64_t(SDL_GetPerformanceCounter()) << 17);
    uint8_t b[16];
    for (uint8_t &byte : b) {
        // A linear congruential step; the top byte is taken because the low bits of such a
        // generator repeat after short periods.
        x = x * 6364136223846793005ull + 1;
        byte = uint8_t(x >> 56);
    }
    // 16 bytes give 32 hex digits, and with 4 hyphens and the terminating null that makes 37.
    char id[37];
    std::snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    s_lan_player_id = id;
    return s_lan_player_id.c_str();
}
