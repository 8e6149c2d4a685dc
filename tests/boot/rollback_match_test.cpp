// Rollback matches of real psxtovrel processes on the lossy link (the link
// simulator's latency, 20 ms of jitter and 5% loss on every side, seeded
// pads): two players to tick 1,800 at 40 and 100 ms and with one side frozen
// now and then, three and four players to tick 900. Every machine ends equal
// (RAM, VRAM, sound RAM and core digests), none reports a divergence on the
// way, desynchronises, stalls or ends, the host repairs nothing and no
// keyframe travels, the sides' live digests agree, and episodes happen on the
// way.
#include <regex>
#include <string>
#include <vector>

#include "tests/boot/netplay_match.h"

namespace psx_test {
namespace {

class RollbackMatchTest : public NetplayMatch {
protected:
    struct Match {
        int seats, latency_ms, stop;
        bool freeze;
    };

    void ends_equal(const Match &m) {
        const std::string tick = std::to_string(m.stop);
        const std::vector<std::string> lines =
            play(m.seats,
                 {"PSX_NET_MODE=rollback", "VLOX_SIM_LATENCY_MS=" + std::to_string(m.latency_ms),
                  "VLOX_SIM_JITTER_MS=20", "VLOX_SIM_LOSS_PCT=5", "PSX_TEST_NET_STOP_TICK=" + tick},
                 {}, 1000, m.freeze);
        ASSERT_EQ(size_t(m.seats), lines.size());
        const std::regex digests("psxtovrel: test netplay stop tick " + tick +
                                 " ram=[0-9a-f]{8} vram=[0-9a-f]{8} spu_ram=[0-9a-f]{8} core=[0-9a-f]{8}\n");
        EXPECT_TRUE(std::regex_match(lines[0], digests)) << lines[0];
        for (size_t k = 1; k < lines.size(); k++) EXPECT_EQ(lines[0], lines[k]) << "player " << k;
        size_t begins = 0, commits = 0;
        const std::map<uint32_t, std::string> host_live = live_digests(players_[0].output());
        for (const Player &p : players_) {
            SCOPED_TRACE(p.dir.filename().string());
            const std::string out = p.output();
            const char *const complaints[] = {"DESYNC at stop tick",        " not settled",
                                              "psxtovrel: netplay ended (", "rb FIRST CORE DIVERGE",
                                              "rb hc-fork recovery begin",  "rb begin post-FMV heal KF",
                                              "rb MEDIA-KF transfer start"};
            for (const char *complaint : complaints)
                EXPECT_EQ(std::string::npos, out.find(complaint))
                    << out.substr(out.find(complaint) == std::string::npos ? 0 : out.find(complaint), 300);
            begins += count_lines(out, "psxtovrel: rb begin epoch=");
            commits += count_lines(out, "psxtovrel: rb episode commit") + count_lines(out, " \u2192 Live");
            size_t compared = 0;
            for (const auto &[sim, core] : live_digests(out)) {
                const auto host = host_live.find(sim);
                if (host == host_live.end()) continue;
                compared++;
                EXPECT_EQ(host->second, core) << "the live digests of sim " << sim;
            }
            EXPECT_GE(compared, size_t(m.stop / 32 / 2)) << "live digests compared";
        }
        EXPECT_GE(begins, 1u);
        EXPECT_GE(commits, 1u);
    }
};

TEST_F(RollbackMatchTest, TwoPlayersAt40MsEndEqual) { ends_equal({2, 40, 1800, false}); }

TEST_F(RollbackMatchTest, TwoPlayersAt100MsEndEqual) { ends_equal({2, 100, 1800, false}); }

TEST_F(RollbackMatchTest, TwoPlayersWithOneSideFrozenNowAndThenEndEqual) { ends_equal({2, 40, 1800, true}); }

// Players 3 and 4 sit on the multitap; they exchange and roll back their
// inputs like the others (the game reads the first two pads only).
TEST_F(RollbackMatchTest, ThreePlayersEndEqual) { ends_equal({3, 40, 900, false}); }

TEST_F(RollbackMatchTest, FourPlayersEndEqual) { ends_equal({4, 40, 900, false}); }

}  // namespace
}  // namespace psx_test
