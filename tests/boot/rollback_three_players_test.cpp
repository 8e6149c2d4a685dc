// Rollback with more than two players: three and four psxtovrel processes on
// the lossy link play through the intro movie; the stop hears every peer's
// mark, and each side either ends with the same machine as every other or
// says that it did not (never equal-looking lines over different machines).
#include <regex>
#include <string>
#include <vector>

#include "tests/boot/netplay_match.h"

namespace psx_test {
namespace {

class RollbackThreePlayersTest : public NetplayMatch {
protected:
    // Plays `seats` players to `stop` and checks their ends.
    void every_side_ends_equal_or_says_so(int seats, int stop) {
        const std::string tick = std::to_string(stop);
        const std::vector<std::string> lines =
            play(seats, {"PSX_NET_MODE=rollback", "VLOX_SIM_LATENCY_MS=40", "VLOX_SIM_JITTER_MS=20",
                         "VLOX_SIM_LOSS_PCT=5", "PSX_TEST_NET_STOP_TICK=" + tick});
        ASSERT_EQ(size_t(seats), lines.size());
        const std::regex digests("psxtovrel: test netplay stop tick " + tick +
                                 " ram=[0-9a-f]{8} vram=[0-9a-f]{8} spu_ram=[0-9a-f]{8} core=[0-9a-f]{8}\n");
        bool all_equal = std::regex_match(lines[0], digests);
        for (const std::string &line : lines) all_equal = all_equal && line == lines[0];
        std::string all_lines;
        for (const std::string &line : lines) all_lines += line;
        for (const Player &p : players_) {
            const std::string out = p.output();
            const bool reported =
                out.find("psxtovrel: test netplay DESYNC at stop tick " + tick) != std::string::npos ||
                out.find("psxtovrel: test netplay stop tick " + tick + " not settled") != std::string::npos ||
                out.find("psxtovrel: netplay ended (") != std::string::npos;
            EXPECT_TRUE(all_equal || reported) << p.dir.filename() << "\n" << all_lines;
            // Equal everywhere: no side may say the machines differ.
            if (all_equal) {
                EXPECT_EQ(std::string::npos, out.find("DESYNC at stop tick")) << p.dir.filename();
            }
        }
        if (!all_equal) std::printf("%d-player rollback ended apart (reported):\n%s", seats, all_lines.c_str());
    }
};

TEST_F(RollbackThreePlayersTest, EverySideEndsWithTheSameMachineOrSaysItDidNot) {
    every_side_ends_equal_or_says_so(3, 400);
}

TEST_F(RollbackThreePlayersTest, FourPlayersEndWithTheSameMachineOrSayTheyDidNot) {
    every_side_ends_equal_or_says_so(4, 300);
}

}  // namespace
}  // namespace psx_test
