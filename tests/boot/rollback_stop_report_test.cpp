// What a rollback match says at its stop after a fault on one side: a fork
// the host's recovery healed ends with equal machines and names the fork as
// healed (no DESYNC line); one found too late to heal ends with the DESYNC
// line naming its first mismatch on every side.
#include <string>
#include <vector>

#include "tests/boot/netplay_match.h"

namespace psx_test {
namespace {

// Without pads no prediction misses, so no episode but the host's recovery
// touches the fault (a replay from a snapshot before it would undo it).
class RollbackStopReportTest : public NetplayMatch {
protected:
    void SetUp() override {
        NetplayMatch::SetUp();
        host_extra_ = {"PSX_TEST_NET_PADS="};
    }
};

// A rollback match on the link simulator (40 ms, 5% loss) up to `stop`.
std::vector<std::string> lossy_rollback_to(int stop) {
    return {"PSX_NET_MODE=rollback", "VLOX_SIM_LATENCY_MS=40", "VLOX_SIM_JITTER_MS=20", "VLOX_SIM_LOSS_PCT=5",
            "PSX_TEST_NET_STOP_TICK=" + std::to_string(stop)};
}

TEST_F(RollbackStopReportTest, AForkTheHostsRecoveryHealedIsReportedAsHealed) {
    const std::vector<std::string> lines =
        play(2, lossy_rollback_to(450), {"PSX_TEST_NET_PADS=", "PSX_TEST_NET_FAULT_TICK=300"});
    ASSERT_EQ(2u, lines.size());
    const std::string host = players_[0].output(), guest = players_[1].output();
    ASSERT_NE(std::string::npos, guest.find("psxtovrel: test netplay fault at tick 300 ")) << guest;
    EXPECT_NE(std::string::npos, host.find("psxtovrel: rb hc-fork recovery begin t=300 ")) << host;
    EXPECT_EQ(lines[0], lines[1]) << "the recovery brought the machines back together";
    // The host ran the recovery and names the first fork of the match: the
    // fault's, or one the coordinator lost earlier under load and healed as
    // well. The guest names it too when its own frame commits saw it (an
    // episode's ring can pass over it).
    const std::string healed = "psxtovrel: test netplay stop tick 450: the fork at sim=";
    const size_t at = host.find(healed);
    ASSERT_NE(std::string::npos, at) << host.substr(host.size() > 3000 ? host.size() - 3000 : 0);
    const size_t end = host.find('\n', at);
    const std::string line = host.substr(at, end - at);
    EXPECT_LE(std::stoul(line.substr(healed.size())), 300u) << line;
    EXPECT_NE(std::string::npos, line.find(" was healed (machines equal at the stop)")) << line;
    for (const Player &p : players_) {
        const std::string out = p.output();
        EXPECT_EQ(std::string::npos, out.find("DESYNC at stop tick")) << p.dir.filename();
        EXPECT_EQ(std::string::npos, out.find("not settled")) << p.dir.filename();
    }
}

// The stop comes before the host's recovery may begin (16 ticks after the
// fork was first seen).
TEST_F(RollbackStopReportTest, AForkNotHealedByTheStopIsReportedAsDesyncOnBothSides) {
    const std::vector<std::string> lines =
        play(2, lossy_rollback_to(300), {"PSX_TEST_NET_PADS=", "PSX_TEST_NET_FAULT_TICK=290"});
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(lines[0], lines[1]) << "the machines differ, and the stop lines say so";
    // Each side names the first mismatch its digest ring still holds, or the
    // machines at the stop when a movie's settling primed the ring past it.
    for (const Player &p : players_) {
        const std::string out = p.output();
        EXPECT_NE(std::string::npos, out.find("psxtovrel: test netplay DESYNC at stop tick 300: "))
            << p.dir.filename() << "\n"
            << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
        EXPECT_EQ(std::string::npos, out.find("was healed")) << p.dir.filename();
    }
    EXPECT_NE(std::string::npos, (players_[0].output() + players_[1].output())
                                     .find("psxtovrel: test netplay DESYNC at stop tick 300: first mismatch sim=290 "));
}

}  // namespace
}  // namespace psx_test
