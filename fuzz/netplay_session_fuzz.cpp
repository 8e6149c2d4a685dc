// A whole netplay match of two to four seats (the host and its guests, over
// the LAN hub with more than two) on a datagram network in memory, with UDP
// transports whose sends and receives the test routes: the input loses,
// repeats, reorders and damages datagrams, injects datagrams of its own
// (well-formed ones with the session's magic and id, and raw bytes), moves
// the clock, admits ticks, changes the delay, moves the sim tick anywhere,
// runs state probes and transfers and ends sessions in the middle of them.
// The first bytes are also decoded as one datagram on their own. A session
// never hangs (libFuzzer's time-out), never reads or writes out of bounds,
// frees what it holds (the leak check) and publishes ticks in order.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "fuzz/fuzz_network.h"
#include "fuzz/fuzz_support.h"
#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_protocol.h"
#include "netplay/transport/vlox_session.h"
#include "netplay/transport/vlox_session_internal.h"

namespace {

// Every seat and every crafted datagram carries this id, so a crafted one is not turned away as
// belonging to another session.
constexpr uint32_t kSid = 0x5E551017;
// Also caps each inbox filled by deliver_one.
constexpr size_t kMaxWire = 4096;  // datagrams on their way at once
constexpr int kMaxOps = 1500;

// Only ports are kept, no addresses: all sockets sit on one machine, so a port alone tells who
// sent a datagram and whose inbox it goes to.
struct Packet {
    uint16_t from, to;  // ports
    std::vector<uint8_t> data;
};

// The only clock the sessions see, both as their callback and as the platform's monotonic source.
// It moves just when the input says so, so a time-out strikes at the same point each time an input
// is replayed.
uint64_t s_now = 1000;
uint64_t now_ms(void *) { return s_now; }

// The network: every socket's bound port, the datagrams on their way, and
// each socket's received ones.
struct Net {
    // The front is the next to arrive; the operations that lose, repeat, swap or damage work at
    // that end.
    std::deque<Packet> wire;
    std::map<VLoxSocket, uint16_t> port_of;
    std::map<uint16_t, std::deque<Packet>> inbox;
} s_net;

// Sessions bind port 0 and let the system choose, so the real port is asked for once and kept.
// Sending and receiving both use this lookup, which keeps a datagram's sender port and the inbox
// its answer lands in the same.
uint16_t port_of(VLoxSocket s) {
    auto it = s_net.port_of.find(s);
    if (it != s_net.port_of.end()) return it->second;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(int(s), reinterpret_cast<sockaddr *>(&a), &len);
    return s_net.port_of[s] = ntohs(a.sin_port);
}

int net_send(VLoxSocket s, const void *data, int len, const sockaddr_in *dst, void *) {
    // The full length is returned although nothing was queued: as with UDP, the sender gets no
    // sign of the loss.
    if (s_net.wire.size() >= kMaxWire) return len;  // the link is full: lost
    const auto *p = static_cast<const uint8_t *>(data);
    s_net.wire.push_back(Packet{port_of(s), ntohs(dst->sin_port), std::vector<uint8_t>(p, p + len)});
    return len;
}

// An empty inbox gives -1 with would_block set, as a non-blocking socket would, so a session's
// receive loop ends there instead of taking it for an error.
int net_recv(VLoxSocket s, void *buf, int cap, sockaddr_in *src, int *would_block, void *) {
    std::deque<Packet> &in = s_net.inbox[port_of(s)];
    if (in.empty()) {
        if (would_block) *would_block = 1;
        return -1;
    }
    Packet p = std::move(in.front());
    in.pop_front();
    if (src) {
        *src = sockaddr_in{};
        src->sin_family = AF_INET;
        // The same loopback address guests are given for the host in Match::open, so a session can
        // recognise its peer by address and port.
        src->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        src->sin_port = htons(p.from);
    }
    // A datagram longer than the buffer is cut and its rest is gone, since it has already left the
    // inbox. An empty one, which the raw injection can make, returns 0 and skips the copy, as its
    // data pointer may be null.
    const int n = int(p.data.size()) < cap ? int(p.data.size()) : cap;
    if (n > 0) std::memcpy(buf, p.data.data(), size_t(n));
    return n;
}

const VLoxDatagramHooks kHooks{net_send, net_recv, nullptr};

// One player's end of the match. Its address is handed to the session as the callbacks' user
// pointer, so a Seat must stay where it is while its session lives; Match keeps them in a fixed
// array for that.
struct Seat {
    VLoxSession *session = nullptr;
    int index = 0;
    bool has_tick = false;
    uint32_t last_tick = 0;
    uint16_t epoch_seen = 0;
    // The input differs by tick and by seat: seat 1 at tick 300 sends the bytes 44 (300 - 256) and
    // 1.
    static void sample(uint32_t tick, VLoxInputFrame *out, void *user) {
        const Seat *s = static_cast<const Seat *>(user);
        out->length = 2;
        out->data[0] = uint8_t(tick);
        out->data[1] = uint8_t(s->index);
    }
    // All seats' frames must be for the published tick, and that tick must be the one the session
    // stands at, also after the input has moved the sim tick elsewhere.
    static void publish(uint32_t tick, const VLoxInputFrame *frames, int seats, void *user) {
        Seat *s = static_cast<Seat *>(user);
        FUZZ_REQUIRE(seats >= 2 && seats <= 8);
        for (int k = 0; k < seats; k++) FUZZ_REQUIRE(frames[k].length <= 32 && frames[k].tick == tick);
        FUZZ_REQUIRE(tick == vlox_session_sim_tick(s->session));
    }
};

// Set seats, delay, redundancy and mask before the first open, since each open copies them into
// the session's config. Seat 0 must open first: guests need host_port, which is read from its
// socket.
struct Match {
    int seats = 2;
    uint8_t delay = 2, redundancy = 3;
    uint32_t mask = 0;
    Seat seat[4];
    uint16_t host_port = 0;

    // False when the session can't be created or started. One that was created but failed to start
    // stays in its seat, and close destroys it later.
    bool open(int k) {
        Seat &st = seat[k];
        st = Seat{};
        st.index = k;
        const VLoxSessionConfig c{uint8_t(seats), uint8_t(k), delay, redundancy, kSid, kVLoxMagic, mask};
        const VLoxSessionCallbacks cb{Seat::sample, Seat::publish, now_ms, nullptr, &st};
        st.session = vlox_session_create(&c, &cb);
        if (!st.session) return false;
        char peer[32];
        std::snprintf(peer, sizeof peer, "127.0.0.1:%u", unsigned(host_port));
        int rc;
        // With two seats the host starts with no peer, as it can't know the guest's port yet; with
        // three or four it starts as a hub. Guests dial the host the same way in both cases.
        if (k == 0)
            rc = seats == 2 ? vlox_session_start_lan(st.session, "0.0.0.0:0", "")
                            : vlox_session_start_lan_hub(st.session, "0.0.0.0:0");
        else
            rc = vlox_session_start_lan(st.session, "0.0.0.0:0", peer);
        return rc == 0;
    }
    // Clearing the pointer makes the operations skip an empty seat and keeps the destructor from
    // destroying the same session twice.
    void close(int k) {
        vlox_session_destroy(seat[k].session);
        seat[k].session = nullptr;
    }
    // Runs on the early returns too, so a match whose third seat fails to open still frees the
    // first two.
    ~Match() {
        for (int k = 0; k < seats; k++) close(k);
    }
};

// Takes the oldest datagram off the wire and puts it in its destination's inbox; if that inbox is
// full, the datagram is lost.
void deliver_one() {
    if (s_net.wire.empty()) return;
    Packet p = std::move(s_net.wire.front());
    s_net.wire.pop_front();
    std::deque<Packet> &in = s_net.inbox[p.to];
    if (in.size() < kMaxWire) in.push_back(std::move(p));
}

// The last four bytes hold the checksum of all bytes before them, lowest byte first: 0x11223344 is
// stored as 44 33 22 11. Redoing it after damage lets the bad fields get past the checksum to the
// code that reads them. Data under 14 bytes is left alone.
void fix_checksum(std::vector<uint8_t> &d) {
    if (d.size() < 14) return;
    const uint32_t h = vlox_checksum(d.data(), d.size() - 4);
    for (int i = 0; i < 4; i++) d[d.size() - 4 + size_t(i)] = uint8_t(h >> (8 * i));
}

// A well-formed datagram of a type the input picks, with fields from it.
int craft(FuzzInput &in, uint8_t *buf, int cap) {
    // 0 to 8, so seats the match doesn't have are named too.
    const uint8_t seat = in.u8() % 9;
    switch (in.u8() % 16) {
        case 0: return vlox_proto_encode_hello(buf, cap, kVLoxMagic, kSid, seat, in.u8() % 9, in.u8());
        case 1: return vlox_proto_encode_ready(buf, cap, kVLoxMagic, kSid, seat);
        case 2: return vlox_proto_encode_start(buf, cap, kVLoxMagic, kSid, in.u32());
        case 3: {
            VLoxInputFrame f[kVLoxMaxInputEntries]{};
            const int n = 1 + in.u8() % kVLoxMaxInputEntries;
            const uint32_t base = in.u8() & 1 ? in.u32() : in.u8();
            for (int i = 0; i < n; i++) {
                // The factor 0, 1 or 2 is drawn anew for each entry, so ticks may repeat, skip or
                // run backwards: from base 10, factors 1, 2, 0 give 10, 12, 10. Near the top of
                // the range they wrap to 0.
                f[i].tick = base + uint32_t(i) * (in.u8() % 3);
                f[i].length = uint16_t(in.u8() % 33);
                f[i].valid = 1;
                for (int b = 0; b < f[i].length; b++) f[i].data[b] = uint8_t(b);
            }
            return vlox_proto_encode_input(buf, cap, kVLoxMagic, kSid, seat, in.u8() & 1, in.u32(), f, n);
        }
        case 4: return vlox_proto_encode_delay_sync(buf, cap, kVLoxMagic, kSid, in.u8(), in.u32());
        case 5:
            return vlox_proto_encode_input_confirm(buf, cap, kVLoxMagic, kSid, seat, in.u8() & 1, in.u32(), in.u32());
        case 6: return vlox_proto_encode_bye(buf, cap, kVLoxMagic, kSid, seat);
        case 7:
            return vlox_proto_encode_state_begin(buf, cap, kVLoxMagic, kSid, seat, in.u8() % 6, in.u8(), in.u8() % 4,
                                                 in.u8() & 1 ? in.u32() : in.u16(), in.u32());
        case 8: {
            // One repeated fill byte makes a chunk of any size up to the largest cost the input
            // just a few bytes.
            uint8_t data[kVLoxMaxChunk];
            const int len = 1 + in.u16() % kVLoxMaxChunk;
            std::memset(data, in.u8(), size_t(len));
            return vlox_proto_encode_state_chunk(buf, cap, kVLoxMagic, kSid, seat, in.u8() % 4, in.u32() % 70000, data,
                                                 len);
        }
        case 9: {
            uint8_t bits[16];
            for (uint8_t &b : bits) b = in.u8();
            return vlox_proto_encode_state_ack_sack(buf, cap, kVLoxMagic, kSid, seat, in.u8() % 4, in.u32() % 70000,
                                                    bits, in.u8() % 17);
        }
        case 10:
            return vlox_proto_encode_state_probe(buf, cap, kVLoxMagic, kSid, seat, in.u8() % 6, in.u8(), in.u16(),
                                                 in.u32());
        case 11:
            return vlox_proto_encode_state_probe_reply(buf, cap, kVLoxMagic, kSid, seat, in.u8() % 6, in.u8(),
                                                       in.u8() & 1, in.u16(), in.u32());
        case 12:
            return vlox_proto_encode_rb_sync(buf, cap, kVLoxMagic, kSid, seat, in.u32(), in.u32(), in.u32(), in.u32(),
                                             in.u8(), in.u8(), in.u8());
        case 13: return vlox_proto_encode_rb_frame_commit(buf, cap, kVLoxMagic, kSid, seat, in.u32(), in.u32());
        case 14: {
            char text[64];
            // At most 62 letters, which leaves room for the terminator.
            const int len = in.u8() % 63;
            std::memset(text, 'm', size_t(len));
            text[len] = 0;
            return vlox_proto_encode_modset(buf, cap, kVLoxMagic, kSid, seat, text);
        }
        default:
            return vlox_proto_encode_sio_multi_xfer(buf, cap, kVLoxMagic, kSid, seat, in.u8(), in.u32(), in.u16(),
                                                    in.u16());
    }
}

// The receiver's part of a transfer or probe, and the host's next one.
void state_work(Match &m, FuzzInput &in, int k) {
    VLoxSession *s = m.seat[k].session;
    uint8_t kind = 0, slot = 0;
    uint32_t size = 0, sum = 0;
    const uint8_t *data = nullptr;
    // The order matters: a finished transfer is taken first, then a waiting probe is answered, and
    // only a host with neither goes on to its own work. Finish and reply each get a bit from the
    // input, so both outcomes are tried.
    if (vlox_session_state_take_ready(s, &kind, &slot, &data, &size)) {
        FUZZ_REQUIRE(data && size >= 1 && size <= 8388608);
        vlox_session_state_finish(s, in.u8() & 1);
    } else if (vlox_session_state_probe_pending(s, &kind, &slot, &size, &sum)) {
        vlox_session_state_probe_reply(s, in.u8() & 1);
    } else if (k == 0) {
        uint32_t accept = 0;
        // A reply ends the running probe before another begins; without one the host starts a
        // probe or a transfer, even if one is still under way.
        if (vlox_session_state_probe_take_reply(s, &accept)) {
            vlox_session_state_probe_finish(s);
        } else if (in.u8() & 1) {
            vlox_session_state_probe(s, in.u8() % 5, in.u8(), in.u16(), in.u32());
        } else {
            std::vector<uint8_t> blob(1 + in.u16() % 40000, uint8_t(in.u8()));
            vlox_session_state_begin(s, in.u8() % 5, in.u8(), blob.data(), uint32_t(blob.size()));
        }
    }
}

// Admits at most four ticks a call and stops at the first refusal, for instance while another
// seat's input is missing. The sim tick is read again each turn because advancing moves it.
void admit(Seat &st) {
    for (int i = 0; i < 4 && vlox_session_is_running(st.session); i++) {
        if (!vlox_session_try_admit(st.session, vlox_session_sim_tick(st.session))) break;
        vlox_session_advance(st.session);
    }
}

void decode_alone(const uint8_t *data, size_t size) {
    // Static, so it keeps the last input's contents; the checks below run only after a decode that
    // succeeded.
    static VLoxMessage m;
    if (vlox_proto_decode(data, int(size > 2000 ? 2000 : size), kVLoxMagic, &m) != 0) return;
    FUZZ_REQUIRE(m.entry_count <= uint32_t(kVLoxMaxInputEntries));
    for (uint32_t i = 0; i < m.entry_count; i++) FUZZ_REQUIRE(m.frames[i].length <= kVLoxInputBytes);
    FUZZ_REQUIRE(m.chunk_length <= kVLoxMaxChunk && m.row_count <= kVLoxMaxSealRows);
    FUZZ_REQUIRE(std::memchr(m.modset_text, 0, sizeof m.modset_text) && std::memchr(m.ack_text, 0, sizeof m.ack_text));
}

}  // namespace

// The hooks and the clock must be in place before the first session is created. Sockets are still
// opened and bound for real, which is where the port numbers come from; only the datagrams stay in
// memory.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_enter_own_network();
    vlox_os_set_monotonic_source(now_ms, nullptr);
    vlox_os_set_datagram_hooks(&kHooks);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    decode_alone(data, size);
    // The hooks outlive an input, so datagrams, ports and time start afresh here; otherwise a
    // crash could depend on the inputs run before it.
    s_net = Net{};
    s_now = 1000;
    FuzzInput in{data, size};
    {
        Match m;
        const uint8_t shape = in.u8();
        m.seats = 2 + shape % 3;
        m.delay = uint8_t(in.u8() % 7);
        m.redundancy = uint8_t(1 + in.u8() % 4);
        // Bit 0, the host, is in every mask that isn't 0; the input may add bits 1 to 3. A byte of
        // 5 gives 5 & 0xE = 4, and with bit 0 the mask is 5.
        m.mask = shape & 0x80 ? uint32_t(1 | (in.u8() & 0xE)) : 0;
        if (!m.open(0)) return 0;
        m.host_port = port_of(m.seat[0].session->transport.socket);
        for (int k = 1; k < m.seats; k++)
            if (!m.open(k)) return 0;
        uint8_t buf[kVLoxMaxDatagram];
        for (int op = 0; op < kMaxOps && !in.done(); op++) {
            // The low four bits pick the operation; the high bits serve as its parameter, the top
            // one often as a switch.
            const uint8_t code = in.u8();
            const int k = in.u8() % m.seats;
            Seat &st = m.seat[k];
            switch (code % 16) {
                case 0:
                case 1:
                    // At most 22 ms a step: code 0x31 is 49, and 49 % 23 moves the clock by 3.
                    // Then all open seats are pumped, not just seat k.
                    s_now += code % 23;
                    for (Seat &each : m.seat)
                        if (each.session) vlox_session_pump(each.session), admit(each);
                    break;
                case 2:
                    // With the low four bits at 2, code % 32 is 2 or 18, so 3 or 19 datagrams
                    // arrive.
                    for (int i = code % 32; i >= 0; i--) deliver_one();
                    break;
                case 3:
                    if (!s_net.wire.empty()) s_net.wire.pop_front();
                    break;
                case 4:
                    // The copy goes to the back, so the repeat arrives after everything now on its
                    // way.
                    if (!s_net.wire.empty()) s_net.wire.push_back(s_net.wire.front());
                    break;
                case 5:
                    if (s_net.wire.size() > 1) std::swap(s_net.wire[0], s_net.wire[1]);
                    break;
                case 6:
                    if (!s_net.wire.empty() && !s_net.wire.front().data.empty()) {
                        std::vector<uint8_t> &d = s_net.wire.front().data;
                        d[in.u16() % d.size()] ^= uint8_t(1 + in.u8());
                        // With the top bit set the damage keeps a valid checksum and tests the
                        // field checks; without it, the checksum check itself.
                        if (code & 0x80) fix_checksum(d);
                    }
                    break;
                case 7: {
                    // Goes straight into the seat's inbox, past the wire, so it can't be lost or
                    // overtaken there. The sender is the host's port or a stranger's from 40000 to
                    // 40255.
                    const int n = craft(in, buf, sizeof buf);
                    if (n > 0 && st.session)
                        s_net.inbox[port_of(st.session->transport.socket)].push_back(
                            Packet{uint16_t(code & 0x80 ? m.host_port : 40000 + in.u8()), 0,
                                   std::vector<uint8_t>(buf, buf + n)});
                    break;
                }
                case 8: {
                    const size_t n = in.u8() % 80;
                    std::vector<uint8_t> raw;
                    for (size_t i = 0; i < n; i++) raw.push_back(in.u8());
                    if (code & 0x80) fix_checksum(raw);
                    if (st.session)
                        s_net.inbox[port_of(st.session->transport.socket)].push_back(
                            Packet{m.host_port, 0, std::move(raw)});
                    break;
                }
                case 9:
                    if (st.session) state_work(m, in, k);
                    break;
                case 10:
                    if (st.session) vlox_session_request_delay_change(st.session, in.u8() % 24);
                    break;
                // With the top bit set the tick lands within 255 of the 32-bit maximum, so a few
                // admitted ticks carry it over to 0.
                case 11:
                    if (st.session)
                        vlox_session_set_sim_tick(st.session, code & 0x80 ? 0xFFFFFFFFu - in.u8() : in.u32());
                    break;
                case 12:
                    if (st.session)
                        vlox_session_hard_resync(st.session), vlox_session_set_input_send_suppress(st.session, 0);
                    break;
                // The host never leaves, since guests dial the port read from its first socket. A
                // failed reopening is tolerated: it can leave the seat without a session, which is
                // why the other operations test for one.
                case 13:
                    // A seat leaves, in the middle of whatever it was doing, and
                    // comes back as a new session.
                    if (k != 0) m.close(k), m.open(k);
                    break;
                case 14:
                    if (st.session) {
                        vlox_session_send_rb_frame_commit(st.session, in.u32(), in.u32());
                        uint32_t t, d;
                        // Emptied completely, so commits from other seats don't pile up between
                        // these operations.
                        while (vlox_session_take_rb_frame_commit(st.session, &t, &d)) {}
                        char text[1024];
                        vlox_session_take_modset(st.session, text, sizeof text);
                    }
                    break;
                default:
                    if (st.session) {
                        VLoxSessionStats stats;
                        vlox_session_get_stats(st.session, &stats);
                        FUZZ_REQUIRE(!stats.transfer_active || stats.transfer_progress <= stats.transfer_size);
                        vlox_session_peer_disconnected(st.session, 1500);
                    }
                    break;
            }
        }
    }
    // Comes after the block, whose end destroys the sessions, so whatever they send while closing
    // is dropped as well.
    s_net = Net{};
    return 0;
}
