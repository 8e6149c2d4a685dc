// Rollback with more than two players: three psxtovrel processes on the
// lossy link play through the intro movie; the stop hears every peer's mark,
// and each side either ends with the same machine as every other or says
// that it did not (never equal-looking lines over different machines).
#include <regex>
#include <string>
#include <vector>

#include "tests/boot/netplay_match.h"

namespace psx_test {
namespace {

class RollbackThreePlayersTest : public NetplayMatch {};

TEST_F(RollbackThreePlayersTest, EverySideEndsWithTheSameMachineOrSaysItDidNot) {
    const std::vector<std::string> lines =
        play(3, {"PSX_NET_MODE=rollback", "VLOX_SIM_LATENCY_MS=40", "VLOX_SIM_JITTER_MS=20", "VLOX_SIM_LOSS_PCT=5",
                 "PSX_TEST_NET_STOP_TICK=400"});
    ASSERT_EQ(3u, lines.size());
    const std::regex digests("psxtovrel: test netplay stop tick 400 ram=[0-9a-f]{8} vram=[0-9a-f]{8} "
                             "spu_ram=[0-9a-f]{8} core=[0-9a-f]{8}\n");
    const bool all_equal = lines[0] == lines[1] && lines[0] == lines[2] && std::regex_match(lines[0], digests);
    for (const Player &p : players_) {
        const std::string out = p.output();
        const bool reported = out.find("psxtovrel: test netplay DESYNC at stop tick 400") != std::string::npos ||
                              out.find("psxtovrel: test netplay stop tick 400 not settled") != std::string::npos ||
                              out.find("psxtovrel: netplay ended (") != std::string::npos;
        EXPECT_TRUE(all_equal || reported) << p.dir.filename() << "\n" << lines[0] << lines[1] << lines[2];
        // Equal everywhere: no side may say the machines differ.
        if (all_equal) {
            EXPECT_EQ(std::string::npos, out.find("DESYNC at stop tick")) << p.dir.filename();
        }
    }
    if (!all_equal) std::printf("three-player rollback ended apart (reported):\n%s%s%s", lines[0].c_str(),
                                lines[1].c_str(), lines[2].c_str());
}

}  // namespace
}  // namespace psx_test
