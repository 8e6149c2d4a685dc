// The end of a run: the exit trace in the current folder, the completion and
// slice diagnostics lines, or the fatal stop PSX_EXIT_HALT asks for.
#include <nlohmann/json.hpp>

#include <string>

#include "frontend/startup/exit_trace.h"
#include "tests/boot/program_fixture.h"

namespace psx_test {
namespace {

using SessionEndTest = ProgramTest;

TEST_F(SessionEndTest, AnOrderlyEndWritesTheTraceThenItsLines) {
    for (const char *halt : {"", "PSX_EXIT_HALT=0", "PSX_EXIT_HALT="}) {
        std::filesystem::remove(dir() / kExitTraceFile);
        const ProgramRun r = run("", halt);
        EXPECT_EQ(r.code, 0) << halt << r.output;
        expect_in_order(
            r.output, {"psxtovrel runtime: execution completed, PC=0x", "psxtovrel runtime: [slice diag] slice_fired=",
                       " slice_irq_taken=", " dirty_insns=", " exit_pc=0x",
                       " reason=", " iter=", " dispatchable=", " dirty=", " in_text=", " want="});
        const nlohmann::json j = nlohmann::json::parse(read_text(dir() / kExitTraceFile));
        EXPECT_EQ(j["stack"].size(), 40u);
        EXPECT_TRUE(j["tail"].is_array());
        EXPECT_EQ(j["fntrace_seq"].get<uint64_t>(), j["tail"].size());  // nothing armed: no entries
    }
}

TEST_F(SessionEndTest, ExitHaltStopsBeforeTheCompletionLine) {
    const ProgramRun r = run("", "PSX_EXIT_HALT=1");
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("top-level dispatch returned PC=0 (abnormal boot exit"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("execution completed"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir() / kExitTraceFile));  // written before the halt
}

}  // namespace
}  // namespace psx_test
