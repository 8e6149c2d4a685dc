// The ICE agent behind NAT: two players in namespaces of their own, each
// behind an nftables masquerade router, coturn as STUN and TURN server on the
// public network between them. Behind cone NATs ICE punches through (or
// relays); behind symmetric NATs only the relay connects, and ICE finds it
// without being told.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "netplay/transport/vlox_ice_agent.h"
#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_stun.h"
#include "tests/netplay/ice_signals.h"
#include "tests/netplay/nat_world.h"
#include "tests/netplay/turn_server.h"

namespace {

// One player: a thread in its namespace that owns the agent, and the signals
// the other player's agent sent it, handed over the way the lobby would.
struct Player {
    explicit Player(const std::string &ns) : thread(ns) {}
    NetnsThread thread;
    VLoxIceAgent *agent = nullptr;
    Player *peer = nullptr;
    std::mutex m;
    std::deque<VLoxIceSignal> inbox;

    static void on_signal(const VLoxIceSignal *s, void *user) {
        Player *to = static_cast<Player *>(user)->peer;
        std::lock_guard<std::mutex> hold(to->m);
        to->inbox.push_back(as_remote_signal(*s));
    }
    // Polls the agent and hands it what the peer signalled, on its thread.
    void pump() {
        thread.run([this] {
            vlox_ice_agent_poll(agent);
            std::deque<VLoxIceSignal> taken;
            {
                std::lock_guard<std::mutex> hold(m);
                taken.swap(inbox);
            }
            for (const VLoxIceSignal &s : taken) vlox_ice_agent_push_signal(agent, &s);
        });
    }
    bool connected() const {
        const uint32_t s = vlox_ice_agent_state(agent);
        return s == VLOX_ICE_CONNECTED || s == VLOX_ICE_COMPLETED;
    }
    std::string path(std::string *local = nullptr, std::string *remote = nullptr) {
        char p[16], l[64], r[64];
        thread.run([&] { vlox_ice_agent_selected_info(agent, p, sizeof p, l, sizeof l, r, sizeof r); });
        if (local) *local = l;
        if (remote) *remote = r;
        return p;
    }
};

struct NatCase {
    const char *name;
    bool symmetric;
    std::vector<std::string> paths;  // the paths ICE may select
};
void PrintTo(const NatCase &c, std::ostream *os) { *os << c.name; }

struct IceBehindNat : ::testing::TestWithParam<NatCase> {
    NatWorld world;
    TurnRelay turn;

    void SetUp() override {
        const std::string missing = TestNetns::missing_right();
        if (!missing.empty()) GTEST_SKIP() << missing;
        const std::string failed = world.build(GetParam().symmetric);
        ASSERT_EQ("", failed) << "building the NAT namespaces";
        ASSERT_TRUE(turn.start_in(world.pub, NatWorld::kPublicIp)) << "turnserver in the public namespace";
    }
    VLoxIceConfig config(int i) const {
        VLoxIceConfig c{};
        c.stun_host = c.turn_host = NatWorld::kPublicIp;
        c.stun_port = c.turn_port = turn.port();
        c.turn_user = TurnRelay::kUser;
        c.turn_pass = TurnRelay::kPassword;
        c.bind_addr = NatWorld::kPlayerIp[i];
        c.controlling = i == 0;
        return c;
    }
};

TEST_P(IceBehindNat, PlayersConnectThroughTheirRouters) {
    // Each player sees its router's public address from outside.
    for (int i = 0; i < 2; i++) {
        char external[64] = "";
        ASSERT_TRUE(TestNetns::inside(world.player[i], [&] {
            VLoxExternalIpv4Config stun{NatWorld::kPublicIp, turn.port(), 2000};
            vlox_external_ipv4_discover(&stun, external, sizeof external);
        }));
        EXPECT_STREQ(NatWorld::kRouterWan[i], external) << "player " << i;
    }

    Player a(world.player[0]), b(world.player[1]);
    ASSERT_TRUE(a.thread.entered() && b.thread.entered());
    a.peer = &b;
    b.peer = &a;
    testing::internal::CaptureStderr();
    const VLoxIceConfig ca = config(0), cb = config(1);
    a.thread.run([&] { a.agent = vlox_ice_agent_create(&ca, Player::on_signal, &a); });
    b.thread.run([&] { b.agent = vlox_ice_agent_create(&cb, Player::on_signal, &b); });
    bool connected = false;
    if (a.agent && b.agent) {
        b.thread.run([&] { vlox_ice_agent_start_gathering(b.agent); });
        a.thread.run([&] { vlox_ice_agent_start_gathering(a.agent); });
        // Generous: a loaded machine may need many check rounds.
        for (int waited = 0; waited < 30000 && !connected; waited += 10) {
            a.pump();
            b.pump();
            connected = a.connected() && b.connected();
            vlox_os_sleep_micros(10000);
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, a.agent);
    ASSERT_NE(nullptr, b.agent);
    ASSERT_TRUE(connected) << log << turn.log();

    // Datagrams both ways, then the path each side selected.
    const auto exchange = [](Player &from, Player &to, const std::string &text) {
        int sent = -1;
        from.thread.run([&] {
            sent = vlox_ice_agent_send(from.agent, reinterpret_cast<const uint8_t *>(text.data()), int(text.size()));
        });
        if (sent != int(text.size())) return std::string("send failed");
        uint8_t buf[256];
        uint64_t n = 0;
        for (int waited = 0; waited < 5000; waited += 5) {
            from.pump();
            to.pump();
            if (vlox_ice_agent_recv(to.agent, buf, sizeof buf, &n) == 0)
                return std::string(reinterpret_cast<char *>(buf), size_t(n));
            vlox_os_sleep_micros(5000);
        }
        return std::string("nothing");
    };
    EXPECT_EQ("from behind router 0", exchange(a, b, "from behind router 0"));
    EXPECT_EQ("from behind router 1", exchange(b, a, "from behind router 1"));
    for (Player *p : {&a, &b}) {
        std::string local, remote;
        const std::string path = p->path(&local, &remote);
        const auto &allowed = GetParam().paths;
        RecordProperty(p == &a ? "path0" : "path1", path + " " + local + " -> " + remote);
        EXPECT_NE(allowed.end(), std::find(allowed.begin(), allowed.end(), path))
            << (p == &a ? "player 0" : "player 1") << ": " << path << " " << local << " -> " << remote << "\n"
            << log;
        // Whatever the path, the peer is reached at a public address: its
        // router's or the relay's, never its private one.
        EXPECT_EQ(std::string::npos, remote.find("192.168.")) << remote;
    }
    for (Player *p : {&a, &b}) p->thread.run([p] { vlox_ice_agent_destroy(p->agent); });
}

INSTANTIATE_TEST_SUITE_P(Nat, IceBehindNat,
                         ::testing::Values(NatCase{"Cone", false, {"srflx", "relay"}},
                                           NatCase{"Symmetric", true, {"relay"}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
