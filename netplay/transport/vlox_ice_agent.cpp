// The ICE agent: one libnice agent (through vlox_ice_nice) with the queues
// that move what its thread reports to the caller's thread, the relay-only
// mode that hides non-relay candidates from the peer, the one-time relay
// fallback and the adoption of a peer's rebuild.
#include "netplay/transport/vlox_ice_agent.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "netplay/transport/vlox_ice_nice.h"

namespace {

// When a queue is full its oldest entry gives way to the new one, so a caller that polls too
// seldom loses the stalest data, not the newest.
constexpr int kRecvSlots = 64;
// Also the largest datagram that agent_on_recv accepts: 2048 bytes fit, 2049 are discarded whole.
constexpr size_t kRecvBytes = 2048;
constexpr int kCandidateSlots = 32;
constexpr size_t kCandidateText = 280;  // 279 characters and a NUL
constexpr size_t kDescriptionBytes = 4096;
// The standard STUN and TURN port, used where the config gives port 0.
constexpr uint16_t kDefaultPort = 3478;

}  // namespace

struct VLoxIceAgent {
    // Written under the lock (libnice's thread reads it when a pair is chosen).
    VLoxNiceAgent *lib = nullptr;
    // Guards lib and both queues between libnice's thread and the owner. It is not recursive, so
    // code that holds it must not call lib_of, set_lib or a callback that takes it again.
    std::mutex lock;
    // Atomic so that send and the state getter can read it without the lock while libnice's thread
    // stores a new value.
    std::atomic<uint32_t> state{VLOX_ICE_IDLE};
    VLoxIceSignalFn on_signal = nullptr;
    void *user = nullptr;
    // Guarded by the lock.
    bool gathering_done_pending = false;
    // A ring of datagrams. The separate count tells full from empty, since the read and write
    // positions are equal in both cases.
    struct {
        uint8_t data[kRecvBytes];
        uint64_t length;
    } recv[kRecvSlots];
    int recv_read = 0, recv_write = 0, recv_count = 0;
    char candidates[kCandidateSlots][kCandidateText];
    int cand_read = 0, cand_write = 0, cand_count = 0;
    // Settings.
    char stun_host[128] = "", turn_host[128] = "", turn_user[192] = "", turn_pass[128] = "", bind_addr[64] = "";
    uint16_t stun_port = 0, turn_port = 0, local_port = 0;
    bool has_turn = false;
    // Owner thread only.
    bool controlling = false, remote_description_set = false, gathered = false, gathering_deferred = false;
    // Set by the first log of a chosen pair, so that connected followed by completed prints one
    // report; a rebuild clears it.
    std::atomic<bool> pair_logged{false};
    // Atomic because agent_on_candidate reads it on libnice's thread while the owner may switch it
    // on. Once true it stays true for the agent's life.
    std::atomic<bool> force_relay{false};
    // Set by this side's own fallback, by adopting the peer's rebuild, or by the caller's mark.
    // Each of them uses up the one automatic restart.
    bool relay_fallback_done = false;
    // Counts of the remote candidates that came one by one and that libnice took; those inside a
    // description are not counted. Both restart at 0 on a rebuild.
    int remote_candidates = 0, remote_public = 0;
};

namespace {

// Fits a single candidate line. On a whole description one relay line would answer for all of
// them, which is why the strip function searches line by line.
bool is_relay_text(const char *text) { return std::strstr(text, " typ relay") != nullptr; }

// Returns a string literal, so the result outlives the text it was read from. A line with " typ
// srflx" gives "srflx"; null, empty or an unlisted type gives "unknown".
const char *candidate_type(const char *text) {
    if (!text || !*text) return "unknown";
    for (const char *t : {"relay", "srflx", "prflx", "host"}) {
        char needle[16];
        std::snprintf(needle, sizeof needle, " typ %s", t);
        if (std::strstr(text, needle)) return t;
    }
    return "unknown";
}

// Hands the callback one record per thread, which the next emit on that thread overwrites: a
// receiver copies what it wants to keep. Text beyond 2047 characters is cut.
void emit(VLoxIceAgent *a, uint32_t kind, const char *text) {
    if (!a->on_signal) return;
    static thread_local VLoxIceSignal signal;
    signal.kind = kind;
    signal.flag = 0;
    const size_t n = text ? std::min(std::strlen(text), sizeof signal.text - 1) : 0;
    std::memcpy(signal.text, text, n);
    signal.text[n] = 0;
    a->on_signal(&signal, a->user);
}

// The libnice agent, for libnice's thread.
VLoxNiceAgent *lib_of(VLoxIceAgent *a) {
    std::lock_guard<std::mutex> hold(a->lock);
    return a->lib;
}

// The owner thread is the one writer of lib, so it may read the pointer without the lock; the lock
// here is for the reader on libnice's thread.
void set_lib(VLoxIceAgent *a, VLoxNiceAgent *lib) {
    std::lock_guard<std::mutex> hold(a->lock);
    a->lib = lib;
}

void log_selected_pair(VLoxIceAgent *a) {
    // The exchange tests and claims the report in one step, so two state changes in quick
    // succession cannot both print it.
    if (a->pair_logged.exchange(true)) return;
    VLoxNiceAgent *lib = lib_of(a);
    char local[512], remote[512];
    if (vlox_nice_get_selected_candidates(lib, local, sizeof local, remote, sizeof remote) != 0) {
        // No pair could be read yet, so the claim is given back and the next connected or
        // completed state tries again.
        a->pair_logged = false;
        return;
    }
    std::fprintf(stderr, "vlox_ice: selected candidates\n  local:  %s\n  remote: %s\n", local[0] ? local : "(none)",
                 remote[0] ? remote : "(none)");
    // A message and nothing more: the connection goes on with the pair libnice chose.
    if (a->force_relay && (!is_relay_text(local) || !is_relay_text(remote)))
        std::fprintf(stderr,
                     "vlox_ice: force_relay but pair is local=%s remote=%s (libnice still gathers local host; "
                     "non-relay was stripped from signaled SDP/trickle)\n",
                     candidate_type(local), remote[0] ? candidate_type(remote) : "unknown");
    char la[256], ra[256];
    if (vlox_nice_get_selected_addresses(lib, la, sizeof la, ra, sizeof ra) == 0)
        std::fprintf(stderr, "vlox_ice: selected addresses local=%s remote=%s\n", la, ra);
}

// libnice's thread (or the caller's, inside a libnice call).
void on_state_changed(int state, void *user) {
    auto *a = static_cast<VLoxIceAgent *>(user);
    {
        std::lock_guard<std::mutex> hold(a->lock);
        // States 1 to 5 map straight onto VLoxIceState; anything else, such as libnice's 0 for
        // disconnected, reads as idle.
        a->state = state >= 1 && state <= 5 ? uint32_t(state) : VLOX_ICE_IDLE;
    }
    // Runs after the lock is released, because log_selected_pair takes the same lock through
    // lib_of.
    if (state == VLOX_ICE_CONNECTED || state == VLOX_ICE_COMPLETED) log_selected_pair(a);
    if (state == VLOX_ICE_FAILED) std::fprintf(stderr, "vlox_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

void agent_on_candidate(const char *sdp, void *user) {
    auto *a = static_cast<VLoxIceAgent *>(user);
    // In relay-only mode a host or server-reflexive line is dropped here, before it is queued, so
    // poll has nothing of the kind to signal.
    if (!sdp || !*sdp || (a->force_relay && !is_relay_text(sdp))) return;
    std::lock_guard<std::mutex> hold(a->lock);
    // With 32 lines waiting, the read position skips the oldest and the count falls to 31; the
    // copy below brings it back to 32.
    if (a->cand_count == kCandidateSlots) {
        a->cand_read = (a->cand_read + 1) % kCandidateSlots;
        a->cand_count--;
    }
    std::snprintf(a->candidates[a->cand_write], kCandidateText, "%s", sdp);
    a->cand_write = (a->cand_write + 1) % kCandidateSlots;
    a->cand_count++;
}

void agent_on_gathering_done(void *user) {
    auto *a = static_cast<VLoxIceAgent *>(user);
    std::lock_guard<std::mutex> hold(a->lock);
    // Just a flag: poll turns it into a signal, so the caller's callback does not run on libnice's
    // thread for it.
    a->gathering_done_pending = true;
}

void agent_on_recv(const char *data, size_t size, void *user) {
    auto *a = static_cast<VLoxIceAgent *>(user);
    // An oversized datagram is dropped, not cut, so the reader does not mistake a fragment for a
    // whole message.
    if (size < 1 || size > kRecvBytes) return;
    std::lock_guard<std::mutex> hold(a->lock);
    if (a->recv_count == kRecvSlots) {
        a->recv_read = (a->recv_read + 1) % kRecvSlots;
        a->recv_count--;
    }
    std::memcpy(a->recv[a->recv_write].data, data, size);
    a->recv[a->recv_write].length = size;
    a->recv_write = (a->recv_write + 1) % kRecvSlots;
    a->recv_count++;
}

// Builds the libnice agent from the stored settings, at creation and at each rebuild. The config
// carries pointers into this record and the record itself as callback target, so the record has to
// outlive the libnice agent.
bool ice_create_lib(VLoxIceAgent *a) {
    VLoxNiceConfig c{};
    // Relay-only mode has no use for server-reflexive addresses, so the STUN server is left out.
    if (a->stun_host[0] && !a->force_relay) {
        c.stun_host = a->stun_host;
        c.stun_port = a->stun_port;
    }
    if (a->has_turn) {
        c.turn_host = a->turn_host;
        c.turn_port = a->turn_port;
        c.turn_user = a->turn_user;
        c.turn_pass = a->turn_pass;
    }
    c.bind_address = a->bind_addr;
    c.local_port = a->local_port;
    // Without a TURN server libnice is not put in relay-only mode, though the filters on signaled
    // candidates still apply.
    c.force_relay = a->force_relay && a->has_turn;
    c.on_state_changed = on_state_changed;
    c.on_candidate = agent_on_candidate;
    c.on_gathering_done = agent_on_gathering_done;
    c.on_recv = agent_on_recv;
    c.user = a;
    set_lib(a, vlox_nice_create(&c));
    return a->lib != nullptr;
}

// Starts gathering once per libnice agent; further calls return 0 and emit nothing. The
// description is read after the start, so it holds the credentials and the candidates known by
// then, and later ones follow through poll.
int ice_gather_now(VLoxIceAgent *a) {
    if (a->gathered) return 0;
    if (vlox_nice_gather_candidates(a->lib) != 0) return -1;
    a->gathered = true;
    a->gathering_deferred = false;
    char description[kDescriptionBytes], stripped[kDescriptionBytes];
    if (vlox_nice_get_local_description(a->lib, description, sizeof description) != 0) return 0;
    const char *text = description;
    if (a->force_relay && vlox_ice_sdp_strip_non_relay(description, stripped, sizeof stripped) == 0) text = stripped;
    emit(a, VLOX_SIG_LOCAL_DESCRIPTION, text);
    return 0;
}

void ice_rebuild(VLoxIceAgent *a) {
    // Done without the lock: the teardown waits up to two seconds for the GLib thread, and a
    // callback running there may itself be waiting for this lock.
    vlox_nice_destroy(a->lib);
    {
        std::lock_guard<std::mutex> hold(a->lock);
        // The queues are emptied once the old agent is torn down, so its candidates and datagrams
        // are not passed off as the new one's.
        a->lib = nullptr;
        a->gathering_done_pending = false;
        a->recv_read = a->recv_write = a->recv_count = 0;
        a->cand_read = a->cand_write = a->cand_count = 0;
        a->state = VLOX_ICE_IDLE;
    }
    a->remote_description_set = a->gathered = a->gathering_deferred = false;
    a->pair_logged = false;
    a->remote_candidates = a->remote_public = 0;
    // May leave lib null. Callers test it before they go on; the settings, the role and the relay
    // flags carry over.
    ice_create_lib(a);
}

void copy_setting(char *dst, size_t size, const char *src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// The first description is applied to the current agent. A later one means the peer rebuilt its
// side with new credentials, so this side rebuilds too and applies the text to the new agent.
void push_remote_description(VLoxIceAgent *a, const char *text) {
    if (a->remote_description_set) {
        if (a->has_turn && !a->force_relay) {
            // Must come before ice_rebuild, which reads the flag to choose the servers and the
            // relay mode.
            a->force_relay = true;
            a->relay_fallback_done = true;
            std::fprintf(stderr, "vlox_ice: peer ICE restart — adopting force_relay\n");
        }
        ice_rebuild(a);
        if (!a->lib) return;
    }
    if (!a->lib) return;
    char stripped[kDescriptionBytes];
    if (a->force_relay && vlox_ice_sdp_strip_non_relay(text, stripped, sizeof stripped) == 0) text = stripped;
    if (vlox_nice_set_remote_description(a->lib, text) != 0) return;
    // Set after libnice accepts the text, so a refused description does not make the next one look
    // like a peer restart.
    a->remote_description_set = true;
    // A controlled agent gathers here, once it knows the peer; so does one whose start_gathering
    // was put off.
    if (a->gathering_deferred || !a->controlling) ice_gather_now(a);
}

void push_remote_candidate(VLoxIceAgent *a, const char *text) {
    if (!a->lib || (a->force_relay && !is_relay_text(text))) return;
    if (std::strlen(text) >= kCandidateText) return;  // longer than any candidate line: malformed
    const int cls = vlox_ice_candidate_address_class(text);
    if (vlox_nice_add_remote_candidate(a->lib, text) != 0) return;  // dropped whole; the agent is untouched
    a->remote_candidates++;
    if (cls == 2) a->remote_public++;
}

}  // namespace

int vlox_ice_sdp_strip_non_relay(const char *in, char *out, size_t size) {
    if (!in || !out || size == 0) return -1;
    size_t n = 0;
    for (const char *p = in; *p;) {
        const char *end = p + std::strcspn(p, "\r\n");
        const char *body = p + std::strspn(p, " \t");
        const bool candidate = std::strncmp(body, "a=candidate:", 12) == 0 || std::strncmp(body, "candidate:", 10) == 0;
        const size_t len = size_t(end - p);
        // The search is bounded to this line. On the plain pointer it would run on and let a later
        // relay line save an earlier host line.
        const bool keep = !candidate || std::string_view(p, len).find(" typ relay") != std::string_view::npos;
        if (keep) {
            // Room is needed for the line, its LF and the final NUL: with size 20 an 18-character
            // line fits (0+18+1 is 19), a 19-character one does not.
            if (n + len + 1 >= size) {
                out[0] = 0;
                return -1;
            }
            std::memcpy(out + n, p, len);
            n += len;
            out[n++] = '\n';
        }
        p = end;
        // CR LF is taken as one line end, so no blank line appears between the lines of a CRLF
        // text.
        if (*p == '\r') p++;
        if (*p == '\n') p++;
    }
    out[n] = 0;
    return 0;
}

int vlox_ice_candidate_address_class(const char *line) {
    if (!line) return 0;
    const char *p = line;
    if (std::strncmp(p, "a=", 2) == 0) p += 2;
    if (std::strncmp(p, "candidate:", 10) == 0) p += 10;
    char field[64] = "";
    for (int i = 0; i < 5; i++) {
        p += std::strspn(p, " \t");
        const size_t len = std::strcspn(p, " \t");
        if (len == 0) return 0;
        if (i == 4) {
            if (len >= sizeof field) return 0;
            std::memcpy(field, p, len);
            field[len] = 0;
        }
        p += len;
    }
    unsigned o[4];
    char extra;
    if (std::sscanf(field, "%u.%u.%u.%u%c", &o[0], &o[1], &o[2], &o[3], &extra) != 4) return 0;
    for (unsigned v : o)
        if (v > 255) return 0;
    const bool priv = o[0] == 10 || o[0] == 127 || (o[0] == 169 && o[1] == 254) ||
                      (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
    return priv ? 1 : 2;
}

VLoxIceAgent *vlox_ice_agent_create(const VLoxIceConfig *config, VLoxIceSignalFn on_signal, void *user) {
    if (!config) return nullptr;
    auto *a = new (std::nothrow) VLoxIceAgent;
    if (!a) return nullptr;
    a->on_signal = on_signal;
    a->user = user;
    copy_setting(a->stun_host, sizeof a->stun_host, config->stun_host);
    a->stun_port = config->stun_port ? config->stun_port : kDefaultPort;
    // A TURN server counts when its host is not empty and both user and password are given; an
    // empty string is enough for those two.
    a->has_turn = config->turn_host && *config->turn_host && config->turn_user && config->turn_pass;
    if (a->has_turn) {
        copy_setting(a->turn_host, sizeof a->turn_host, config->turn_host);
        copy_setting(a->turn_user, sizeof a->turn_user, config->turn_user);
        copy_setting(a->turn_pass, sizeof a->turn_pass, config->turn_pass);
    }
    a->turn_port = config->turn_port ? config->turn_port : kDefaultPort;
    copy_setting(a->bind_addr, sizeof a->bind_addr, config->bind_addr);
    a->local_port = config->local_port;
    a->controlling = config->controlling != 0;
    a->force_relay = config->force_relay != 0;
    if (!ice_create_lib(a)) {
        delete a;
        return nullptr;
    }
    if (a->force_relay)
        std::fprintf(stderr, a->has_turn ? "vlox_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx; "
                                           "libnice may still gather local host)\n"
                                         : "vlox_ice: force_relay set but no TURN server in VLoxIceConfig — agent "
                                           "created without relay\n");
    return a;
}

// Can block for up to two seconds while the GLib thread tears down. A null lib, left by a failed
// rebuild, counts as torn down and the record is freed.
void vlox_ice_agent_destroy(VLoxIceAgent *a) {
    if (!a) return;
    // The agent is its libnice agent's callback target: it stays while that
    // one could still call.
    if (vlox_nice_destroy(a->lib)) delete a;
}

int vlox_ice_agent_start_gathering(VLoxIceAgent *a) {
    if (!a || !a->lib) return -1;
    // The controlled side waits for the peer's description and still reports 0. The deferred flag
    // is picked up by push_remote_description, or by a signal that makes this side controlling.
    if (!a->controlling && !a->remote_description_set) {
        a->gathering_deferred = true;
        return 0;
    }
    return ice_gather_now(a);
}

// The owner calls this regularly to receive queued candidates. They are copied out under the lock
// and emitted after it, so the callback may call functions that take the lock, such as recv.
void vlox_ice_agent_poll(VLoxIceAgent *a) {
    if (!a) return;
    static thread_local char taken[kCandidateSlots][kCandidateText];
    int count = 0;
    bool done = false;
    {
        std::lock_guard<std::mutex> hold(a->lock);
        for (; a->cand_count > 0; a->cand_count--, count++) {
            std::memcpy(taken[count], a->candidates[a->cand_read], kCandidateText);
            a->cand_read = (a->cand_read + 1) % kCandidateSlots;
        }
        done = a->gathering_done_pending;
        a->gathering_done_pending = false;
    }
    for (int i = 0; i < count; i++) emit(a, VLOX_SIG_LOCAL_CANDIDATE, taken[i]);
    // Comes after the candidates, so the peer does not hear that gathering ended before it has the
    // lines queued ahead of it.
    if (done) emit(a, VLOX_SIG_GATHERING_DONE, "");
}

void vlox_ice_agent_push_signal(VLoxIceAgent *a, const VLoxIceSignal *signal) {
    if (!a || !signal) return;
    // A peer's text is bounded by the record: never read past its last byte.
    char text[sizeof signal->text];
    std::memcpy(text, signal->text, sizeof text);
    text[sizeof text - 1] = 0;
    switch (signal->kind) {
        case VLOX_SIG_REMOTE_DESCRIPTION:
            if (text[0]) push_remote_description(a, text);
            break;
        case VLOX_SIG_REMOTE_CANDIDATE:
            if (text[0]) push_remote_candidate(a, text);
            break;
        case VLOX_SIG_GATHERING_DONE:
            if (a->lib) vlox_nice_set_remote_gathering_done(a->lib);
            break;
        // The role decides which side gathers first and is not passed to libnice. Turning
        // controlling releases a deferred start, since there is no longer a description to wait
        // for.
        case VLOX_SIG_CONTROLLING: {
            const bool was = a->controlling;
            a->controlling = signal->flag != 0;
            if (!was && a->controlling && a->gathering_deferred && a->lib) ice_gather_now(a);
            break;
        }
        default: break;
    }
}

int vlox_ice_agent_send(VLoxIceAgent *a, const uint8_t *data, int length) {
    if (!a || !a->lib || !data || length <= 0) return -1;
    const uint32_t s = a->state.load();
    // Data sent before a pair is connected is refused, not queued; the caller has to try again.
    if (s != VLOX_ICE_CONNECTED && s != VLOX_ICE_COMPLETED) return -1;
    return vlox_nice_send(a->lib, reinterpret_cast<const char *>(data), size_t(length)) < 0 ? -1 : length;
}

int vlox_ice_agent_recv(VLoxIceAgent *a, uint8_t *buf, int cap, uint64_t *length) {
    if (length) *length = 0;
    if (!a || !buf || cap <= 0 || !length) return -1;
    std::lock_guard<std::mutex> hold(a->lock);
    if (a->recv_count == 0) return -1;
    const auto &slot = a->recv[a->recv_read];
    // A datagram longer than the buffer is cut and the rest is lost: 1500 bytes read with cap 1200
    // return 1200, and the slot is freed.
    const uint64_t n = slot.length < uint64_t(cap) ? slot.length : uint64_t(cap);
    std::memcpy(buf, slot.data, size_t(n));
    *length = n;
    a->recv_read = (a->recv_read + 1) % kRecvSlots;
    a->recv_count--;
    return 0;
}

uint32_t vlox_ice_agent_state(const VLoxIceAgent *a) { return a ? a->state.load() : VLOX_ICE_IDLE; }

// Empties the outputs first, so without a libnice agent they read "". With an agent but no chosen
// pair the path reads "unknown".
void vlox_ice_agent_selected_info(const VLoxIceAgent *agent, char *path, size_t path_size, char *local,
                                  size_t local_size, char *remote, size_t remote_size) {
    if (path && path_size) path[0] = 0;
    if (local && local_size) local[0] = 0;
    if (remote && remote_size) remote[0] = 0;
    auto *a = const_cast<VLoxIceAgent *>(agent);
    if (!a || !a->lib) return;
    char lc[512], rc[512];
    const char *name = "unknown";
    if (vlox_nice_get_selected_candidates(a->lib, lc, sizeof lc, rc, sizeof rc) == 0) {
        const char *lt = candidate_type(lc), *rt = candidate_type(rc);
        // Either end on a relay makes the path "relay"; otherwise the remote type wins and the
        // local one is the fallback. Local host with remote srflx gives "srflx".
        if (!std::strcmp(lt, "relay") || !std::strcmp(rt, "relay"))
            name = "relay";
        else if (rc[0] && std::strcmp(rt, "unknown") != 0)
            name = rt;
        else
            name = lc[0] ? lt : "unknown";
    }
    if (path && path_size) std::snprintf(path, path_size, "%s", name);
    // When the caller wants one address, the other goes to a scratch buffer.
    if ((local && local_size) || (remote && remote_size)) {
        char scratch_l[256], scratch_r[256];
        vlox_nice_get_selected_addresses(
            a->lib, local && local_size ? local : scratch_l, local && local_size ? local_size : sizeof scratch_l,
            remote && remote_size ? remote : scratch_r, remote && remote_size ? remote_size : sizeof scratch_r);
    }
}

int vlox_ice_agent_has_turn(const VLoxIceAgent *a) { return a && a->has_turn ? 1 : 0; }
int vlox_ice_agent_is_force_relay(const VLoxIceAgent *a) { return a && a->force_relay ? 1 : 0; }
// 0 until a candidate has been accepted, and 0 as soon as one is public: three accepted with one
// public gives 0.
int vlox_ice_agent_remote_only_private(const VLoxIceAgent *a) {
    return a && a->remote_candidates > 0 && a->remote_public == 0 ? 1 : 0;
}
int vlox_ice_agent_relay_fallback_done(const VLoxIceAgent *a) { return a && a->relay_fallback_done ? 1 : 0; }
void vlox_ice_agent_mark_relay_fallback_done(VLoxIceAgent *a) {
    if (a) a->relay_fallback_done = true;
}

int vlox_ice_agent_restart_force_relay(VLoxIceAgent *a) {
    // Also refuses when the peer's restart was already adopted, so two sides that fall back do not
    // keep rebuilding in answer to each other.
    if (!a || !a->has_turn || a->relay_fallback_done) return -1;
    a->force_relay = true;
    a->relay_fallback_done = true;
    std::fprintf(stderr,
                 "vlox_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
    ice_rebuild(a);
    if (!a->lib) return -1;
    // A controlling side gathers and emits its new description at once, which the peer takes as a
    // restart; a controlled side defers until the peer's next description.
    return vlox_ice_agent_start_gathering(a);
}

const char *vlox_ice_state_name(uint32_t state) {
    // The order follows VLoxIceState, whose values index this table; a new state needs its name
    // here and a higher bound below.
    static const char *const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state < 6 ? kNames[state] : "unknown";
}
