#include "netplay/transport/vlox_ice_nice.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nice/agent.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct VLoxNiceAgent {
    NiceAgent *agent = nullptr;
    guint stream = 0;
    VLoxNiceConfig config{};
};

namespace {

constexpr guint kComponent = 1;

GMainContext *s_context = nullptr;
pid_t s_glib_pid = 0;  // the process whose thread iterates the context

// How long a teardown waits for the GLib thread.
constexpr auto kGlibCallWait = std::chrono::milliseconds(2000);

void *glib_thread(void *loop) {
    // Asynchronous calls made here report back to this context.
    g_main_context_push_thread_default(s_context);
    g_main_loop_run(static_cast<GMainLoop *>(loop));
    return nullptr;
}

GMainLoop *s_loop = nullptr;
pthread_t s_glib_thread{};

// At the process's exit the GLib thread stops and is joined, a bounded time,
// so what the libraries under it keep per thread (gnutls's, for one) is freed
// on that thread and not while the process takes its memory down. A child of
// fork has no such thread and leaves it alone.
void stop_glib_thread() {
    if (s_glib_pid != getpid()) return;
    g_main_loop_quit(s_loop);
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(kGlibCallWait).count();
    pthread_timedjoin_np(s_glib_thread, nullptr, &until);
}

// The one GLib main context every agent runs on, iterated by its own thread
// until the process exits.
GMainContext *glib_context() {
    static std::once_flag once;
    std::call_once(once, [] {
        s_context = g_main_context_new();
        s_loop = g_main_loop_new(s_context, FALSE);
        if (pthread_create(&s_glib_thread, nullptr, glib_thread, s_loop) == 0) {
            s_glib_pid = getpid();
            std::atexit(stop_glib_thread);
        }
    });
    return s_context;
}

// Runs fn on the GLib thread and waits for it, a bounded time: false when it
// did not run by then. A child that fork made has no such thread (threads do
// not survive a fork): there it returns false at once, touching nothing of
// GLib's, whose locks the parent's thread may have held at the fork. The
// call's record is shared, so a late run after a time-out finds it alive.
bool run_on_glib_thread(std::function<void()> fn) {
    GMainContext *context = glib_context();
    if (s_glib_pid != getpid()) return false;
    struct Call {
        std::function<void()> fn;
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            Call &c = **static_cast<std::shared_ptr<Call> *>(data);
            c.fn();
            std::lock_guard<std::mutex> lock(c.m);
            c.done = true;
            c.cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Call>(call), [](gpointer data) { delete static_cast<std::shared_ptr<Call> *>(data); });
    std::unique_lock<std::mutex> lock(call->m);
    return call->cv.wait_for(lock, kGlibCallWait, [&] { return call->done; });
}

// A host name or address as a numeric IPv4 address; false when it does not resolve.
bool numeric_host(const char *host, char out[INET_ADDRSTRLEN]) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    const bool ok =
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, out, INET_ADDRSTRLEN) != nullptr;
    freeaddrinfo(found);
    return ok;
}

// The agents the GLib thread calls back, handed over to it through a lock of
// this code's own: the creating thread takes it once an agent is set up, and
// every callback takes it before it reads the agent's record, so that the
// record and all its user wrote before are seen whole. GLib orders the two
// too, but only through locks inside it that ThreadSanitizer cannot see.
std::mutex s_handover;

void hand_over() { std::lock_guard<std::mutex> handed(s_handover); }

// The callbacks of an agent that the GLib thread calls.
VLoxNiceConfig handed_config(gpointer user) {
    std::lock_guard<std::mutex> taken(s_handover);
    return static_cast<const VLoxNiceAgent *>(user)->config;
}

void on_state(NiceAgent *, guint, guint component, guint state, gpointer user) {
    const VLoxNiceConfig c = handed_config(user);
    if (component == kComponent && c.on_state_changed) c.on_state_changed(int(state), c.user);
}

void on_candidate(NiceAgent *agent, NiceCandidate *candidate, gpointer user) {
    const VLoxNiceConfig c = handed_config(user);
    if (!c.on_candidate || candidate->component_id != kComponent) return;
    gchar *sdp = nice_agent_generate_local_candidate_sdp(agent, candidate);
    if (sdp) c.on_candidate(sdp, c.user);
    g_free(sdp);
}

void on_gathering_done(NiceAgent *, guint, gpointer user) {
    const VLoxNiceConfig c = handed_config(user);
    if (c.on_gathering_done) c.on_gathering_done(c.user);
}

void on_recv(NiceAgent *, guint, guint, guint length, gchar *data, gpointer user) {
    const VLoxNiceConfig c = handed_config(user);
    if (c.on_recv) c.on_recv(data, length, c.user);
}

bool configure(VLoxNiceAgent *a, const VLoxNiceConfig *c) {
    char ip[INET_ADDRSTRLEN];
    // No UPnP: it would look for a router on the network on its own.
    g_object_set(a->agent, "controlling-mode", TRUE, "ice-tcp", FALSE, "ice-udp", TRUE, "upnp", FALSE, "force-relay",
                 c->force_relay ? TRUE : FALSE, nullptr);
    if (c->stun_host && *c->stun_host) {
        if (!numeric_host(c->stun_host, ip)) return false;
        g_object_set(a->agent, "stun-server", ip, "stun-server-port", guint(c->stun_port), nullptr);
    }
    if (c->bind_address && *c->bind_address) {
        NiceAddress local;
        nice_address_init(&local);
        if (!nice_address_set_from_string(&local, c->bind_address) || !nice_agent_add_local_address(a->agent, &local))
            return false;
    }
    a->stream = nice_agent_add_stream(a->agent, 1);
    if (a->stream == 0) return false;
    if (c->local_port) nice_agent_set_port_range(a->agent, a->stream, kComponent, c->local_port, c->local_port);
    if (c->turn_host && *c->turn_host) {
        if (!numeric_host(c->turn_host, ip) ||
            !nice_agent_set_relay_info(a->agent, a->stream, kComponent, ip, c->turn_port,
                                       c->turn_user ? c->turn_user : "", c->turn_pass ? c->turn_pass : "",
                                       NICE_RELAY_TYPE_TURN_UDP))
            return false;
    }
    g_signal_connect(a->agent, "component-state-changed", G_CALLBACK(on_state), a);
    g_signal_connect(a->agent, "new-candidate-full", G_CALLBACK(on_candidate), a);
    g_signal_connect(a->agent, "candidate-gathering-done", G_CALLBACK(on_gathering_done), a);
    return nice_agent_attach_recv(a->agent, a->stream, kComponent, glib_context(), on_recv, a);
}

// One candidate line as a libnice candidate of our stream, or null.
NiceCandidate *parse_candidate(VLoxNiceAgent *a, const char *line) {
    NiceCandidate *c = nice_agent_parse_remote_candidate_sdp(a->agent, a->stream, line);
    if (c && c->component_id != kComponent) {
        nice_candidate_free(c);
        return nullptr;
    }
    return c;
}

void copy_out(char *out, size_t size, const char *text) {
    if (out && size) std::snprintf(out, size, "%s", text ? text : "");
}

void address_text(const NiceCandidate *c, char *out, size_t size) {
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&c->addr, ip);
    if (out && size) std::snprintf(out, size, "%s:%u", ip, nice_address_get_port(&c->addr));
}

// Empties both outputs, then finds the selected pair (owned by libnice).
bool selected_pair(VLoxNiceAgent *a, NiceCandidate **l, NiceCandidate **r, char *local, size_t local_size, char *remote,
                   size_t remote_size) {
    copy_out(local, local_size, "");
    copy_out(remote, remote_size, "");
    return a && a->agent && nice_agent_get_selected_pair(a->agent, a->stream, kComponent, l, r);
}

}  // namespace

VLoxNiceAgent *vlox_nice_create(const VLoxNiceConfig *config) {
    if (!config) return nullptr;
    auto *a = new VLoxNiceAgent;
    a->config = *config;
    a->agent = nice_agent_new_full(glib_context(), NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
    if (!a->agent || !configure(a, config)) {
        vlox_nice_destroy(a);
        return nullptr;
    }
    hand_over();
    return a;
}

bool vlox_nice_destroy(VLoxNiceAgent *a) {
    if (!a) return true;
    if (a->agent) {
        const bool ran = run_on_glib_thread([a] {
            g_signal_handlers_disconnect_by_data(a->agent, a);
            if (a->stream) nice_agent_attach_recv(a->agent, a->stream, kComponent, glib_context(), nullptr, nullptr);
            // Gives the TURN allocations back first: the server would keep
            // them, and their relay ports, for their whole lifetime. The
            // agent goes once that is done.
            nice_agent_close_async(
                a->agent, [](GObject *, GAsyncResult *, gpointer agent) { g_object_unref(agent); }, a->agent);
        });
        if (!ran) {
            // Its callbacks may still run on a thread that is only late: the
            // record stays theirs (a few bytes), and the caller goes on.
            std::fprintf(stderr, "vlox_ice: libnice teardown did not run within %lld ms \xe2\x80\x94 agent left\n",
                         static_cast<long long>(kGlibCallWait.count()));
            return false;
        }
    }
    delete a;
    return true;
}

int vlox_nice_gather_candidates(VLoxNiceAgent *a) {
    return a && a->agent && nice_agent_gather_candidates(a->agent, a->stream) ? 0 : -1;
}

int vlox_nice_get_local_description(VLoxNiceAgent *a, char *buffer, size_t size) {
    if (!a || !a->agent || !buffer || !size) return -1;
    gchar *ufrag = nullptr, *pwd = nullptr;
    if (!nice_agent_get_local_credentials(a->agent, a->stream, &ufrag, &pwd)) return -1;
    std::string text = std::string("a=ice-ufrag:") + ufrag + "\na=ice-pwd:" + pwd + "\n";
    g_free(ufrag);
    g_free(pwd);
    GSList *candidates = nice_agent_get_local_candidates(a->agent, a->stream, kComponent);
    for (GSList *i = candidates; i; i = i->next) {
        gchar *sdp = nice_agent_generate_local_candidate_sdp(a->agent, static_cast<NiceCandidate *>(i->data));
        if (sdp) text += std::string(sdp) + "\n";
        g_free(sdp);
    }
    g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    if (text.size() >= size) return -1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

int vlox_nice_set_remote_description(VLoxNiceAgent *a, const char *sdp) {
    if (!a || !a->agent || !sdp) return -1;
    std::string ufrag, pwd;
    GSList *candidates = nullptr;
    bool bad = false;
    for (const char *p = sdp; *p && !bad;) {
        const char *end = p + std::strcspn(p, "\r\n");
        const std::string line(p, end);
        if (line.rfind("a=ice-ufrag:", 0) == 0) {
            ufrag = line.substr(12);
        } else if (line.rfind("a=ice-pwd:", 0) == 0) {
            pwd = line.substr(10);
        } else if (line.rfind("a=candidate:", 0) == 0) {
            NiceCandidate *c = parse_candidate(a, line.c_str());
            if (c)
                candidates = g_slist_append(candidates, c);
            else
                bad = true;
        }
        p = end + std::strspn(end, "\r\n");
    }
    int rc = -1;
    if (!bad && !ufrag.empty() && !pwd.empty() &&
        nice_agent_set_remote_credentials(a->agent, a->stream, ufrag.c_str(), pwd.c_str()))
        rc = !candidates || nice_agent_set_remote_candidates(a->agent, a->stream, kComponent, candidates) >= 0 ? 0 : -1;
    g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    return rc;
}

int vlox_nice_add_remote_candidate(VLoxNiceAgent *a, const char *sdp) {
    if (!a || !a->agent || !sdp) return -1;
    NiceCandidate *c = parse_candidate(a, sdp);
    if (!c) return -1;
    GSList *one = g_slist_append(nullptr, c);
    const int added = nice_agent_set_remote_candidates(a->agent, a->stream, kComponent, one);
    g_slist_free_full(one, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    return added >= 0 ? 0 : -1;
}

int vlox_nice_set_remote_gathering_done(VLoxNiceAgent *a) {
    return a && a->agent && nice_agent_peer_candidate_gathering_done(a->agent, a->stream) ? 0 : -1;
}

int vlox_nice_send(VLoxNiceAgent *a, const char *data, size_t size) {
    if (!a || !a->agent || !data || !size) return -1;
    const gint sent = nice_agent_send(a->agent, a->stream, kComponent, guint(size), data);
    return sent < 0 ? -1 : int(sent);
}

int vlox_nice_get_selected_candidates(VLoxNiceAgent *a, char *local, size_t local_size, char *remote,
                                      size_t remote_size) {
    NiceCandidate *l = nullptr, *r = nullptr;
    if (!selected_pair(a, &l, &r, local, local_size, remote, remote_size)) return -1;
    gchar *ls = nice_agent_generate_local_candidate_sdp(a->agent, l);
    gchar *rs = nice_agent_generate_local_candidate_sdp(a->agent, r);
    copy_out(local, local_size, ls);
    copy_out(remote, remote_size, rs);
    g_free(ls);
    g_free(rs);
    return 0;
}

int vlox_nice_get_selected_addresses(VLoxNiceAgent *a, char *local, size_t local_size, char *remote,
                                     size_t remote_size) {
    NiceCandidate *l = nullptr, *r = nullptr;
    if (!selected_pair(a, &l, &r, local, local_size, remote, remote_size)) return -1;
    address_text(l, local, local_size);
    address_text(r, remote, remote_size);
    return 0;
}
