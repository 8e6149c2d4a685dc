/*
 * A test listener takes two snapshots before each test: the process state and the machine's hooks.
 * After the test it writes the hooks back, takes the process state again and compares it with the
 * first. Hooks are thus repaired silently, while a changed process state is reported as a failure
 * and left as it is.
 */
#include "tests/support/leak_check.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "devices/sio/memcard.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/psx_machine_state.h"
#include "runtime/psx_bios_image.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_dispatch_tables.h"

extern char **environ;

namespace psx_test {
namespace {

// What the test owns and must give back.
struct ProcessState {
    Uint32 sdl = 0;
    std::string cwd;
    std::vector<std::string> env;
};

ProcessState take_process() {
    ProcessState s;
    s.sdl = SDL_WasInit(SDL_INIT_EVERYTHING);
    // With an error code a removed working folder does not throw; the path comes back empty and so
    // differs from the one noted before.
    std::error_code ec;
    s.cwd = std::filesystem::current_path(ec).string();
    for (char **e = environ; e && *e; e++) s.env.emplace_back(*e);
    // Sorted because env_change's set_difference needs it, and so that a mere change of order does
    // not count as a leak.
    std::sort(s.env.begin(), s.env.end());
    return s;
}

// What a booted machine takes over; put back after each test.
struct MachineHooks {
    const PsxBiosBackend *backend = nullptr;
    PsxBiosImage image{};
    const PsxBiosKernelBody *bodies = nullptr;
    uint32_t body_count = 0;
    const PsxBiosDispatchRow *table = nullptr;
    uint32_t rows = 0;
    int (*hle_hook)(CPUState *, uint32_t) = nullptr;
    bool cards = false;
    void (*audio_pump)() = nullptr;
    PsxHostClockSync host_sync{};
};

MachineHooks take_hooks() {
    MachineHooks h;
    h.backend = psx_bios_active;
    // Copied by value, since the global image can be overwritten while the test runs.
    h.image = psx_bios_image;
    h.bodies = psx_bios_kernel_bodies;
    h.body_count = psx_bios_kernel_body_count;
    h.table = psx_dispatch_bios_table(&h.rows);
    h.hle_hook = g_psx_bios_hle_hook;
    // One flag for both slots: if either held a card before the test, put_back leaves the cards
    // alone.
    h.cards = memcard_is_present(0) || memcard_is_present(1);
    h.audio_pump = psx_midframe_audio_pump();
    h.host_sync = psx_machine_state_host_sync();
    return h;
}

void put_back(const MachineHooks &h) {
    psx_bios_active = h.backend;
    psx_bios_image = h.image;
    psx_bios_kernel_bodies = h.bodies;
    psx_bios_kernel_body_count = h.body_count;
    psx_dispatch_set_bios_table(h.table, h.rows);
    // Must come before the hook is assigned, so that the saved value has the last word.
    if (!h.hle_hook) psx_bios_hle_configure(0, 0);  // also forgets the tier's switches
    g_psx_bios_hle_hook = h.hle_hook;
    // Cards bound to a test's (removed) folder would be written there later.
    if (!h.cards && (memcard_is_present(0) || memcard_is_present(1))) memcard_init_slots(nullptr, nullptr);
    psx_set_midframe_audio_pump(h.audio_pump);
    psx_machine_state_set_host_sync(h.host_sync);
}

// The environment entries one side has and the other lacks.
std::string env_change(const std::vector<std::string> &before, const std::vector<std::string> &after) {
    std::vector<std::string> gone, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    std::ostringstream out;
    for (const std::string &e : gone) out << " -" << e;
    for (const std::string &e : added) out << " +" << e;
    return out.str();
}

class LeakCheck : public testing::EmptyTestEventListener {
    ProcessState before_;
    MachineHooks hooks_;

    void OnTestStart(const testing::TestInfo &) override {
        before_ = take_process();
        hooks_ = take_hooks();
    }

    // Runs after the fixture's TearDown and destructor, so what they give back is not reported.
    // ADD_FAILURE does not return, so one test can fail on several counts.
    void OnTestEnd(const testing::TestInfo &) override {
        put_back(hooks_);
        const ProcessState now = take_process();
        const ProcessState &b = before_;
        if (now.sdl != b.sdl)
            ADD_FAILURE() << "the test left SDL's subsystems changed (0x" << std::hex << b.sdl << " -> 0x" << now.sdl
                          << ")";
        if (now.cwd != b.cwd) ADD_FAILURE() << "the test left the working folder at " << now.cwd;
        if (now.env != b.env) ADD_FAILURE() << "the test left the environment changed:" << env_change(b.env, now.env);
    }
};

}  // namespace

// Append hands the listener to GoogleTest, which deletes it. End events go to listeners in reverse
// order, so these failures come before the default printer's result line.
void install_leak_check() { testing::UnitTest::GetInstance()->listeners().Append(new LeakCheck); }

}  // namespace psx_test
