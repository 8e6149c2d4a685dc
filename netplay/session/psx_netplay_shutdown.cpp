// The end of a netplay session, the guest save sandbox it restores, the cold
// reset, and the bindings to the machine.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "devices/sio/memcard.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/session/psx_netplay_session.h"
#include "netplay/transport/vlox_session.h"
#include "overlay/loader/overlay_loader.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/machine/psx_services.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/savestate/savestate.h"

namespace {

constexpr const char *kWorkingSandbox = "saves/netplay";

// Whether dir is the folder of the program itself: a run that chose no state
// folder keeps its state there, but a guest's sandbox cards and states do
// not belong among the program's files.
bool program_folder(const char *dir) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !dir[0]) return false;
    return std::filesystem::equivalent(self.parent_path(), dir, ec) && !ec;
}

void enter_sandbox() {
    NpState &np = g_np;
    const char *root = savestate_root_dir();
    np_keep(np.saved_dir, root && root[0] ? root : savestate_dir());
    // The sandbox has no BIOS token: the folder's own is kept for the restore.
    np_keep(np.saved_token, savestate_bios_token());
    np.saved_wordsum = savestate_openbios_wordsum();
    savestate_get_integrity(&np.bios_checksum, &np.entry_pc);
    memcard_debug_info(0, np.saved_card1, sizeof np.saved_card1, nullptr, nullptr, nullptr);
    memcard_debug_info(1, np.saved_card2, sizeof np.saved_card2, nullptr, nullptr, nullptr);
    size_t n = std::strlen(np.saved_dir);
    while (n > 0 && (np.saved_dir[n - 1] == '/' || np.saved_dir[n - 1] == '\\')) np.saved_dir[--n] = '\0';
    // Beside the guest's own states, or with the netplay files of the working
    // folder (saves/netplay) when there is no such folder or it is the
    // program's own.
    char sandbox[600];
    if (np.saved_dir[0] && !program_folder(np.saved_dir))
        std::snprintf(sandbox, sizeof sandbox, "%s/netplay", np.saved_dir);
    else
        std::snprintf(sandbox, sizeof sandbox, "%s", kWorkingSandbox);
    savestate_configure(sandbox, np.bios_checksum, np.entry_pc, nullptr, 0);
    memcard_rebind_dir(sandbox);
    np.sandbox = 1;
    std::printf("psxtovrel: netplay guest sandbox -> %s\n", sandbox);
}

void leave_sandbox() {
    const NpState &np = g_np;
    memcard_flush_all();
    memcard_rebind_paths(np.saved_card1[0] ? np.saved_card1 : nullptr, np.saved_card2[0] ? np.saved_card2 : nullptr);
    memcard_reload_bound();
    if (np.saved_dir[0])
        savestate_configure(np.saved_dir, np.bios_checksum, np.entry_pc, np.saved_token[0] ? np.saved_token : nullptr,
                            np.saved_wordsum);
}

}  // namespace

void psx_netplay_bind_guest_saves() {
    if (!psx_netplay_active()) return;
    savestate_get_integrity(&g_np.bios_checksum, &g_np.entry_pc);
    if (g_np.local_seat != 0 && !g_np.sandbox) enter_sandbox();
}

void psx_netplay_bind_cpu(CPUState *cpu) { g_np.cpu = cpu; }

void psx_netplay_shutdown() {
    np_diag_close();
    if (g_np.session) {
        vlox_session_send_bye(g_np.session);
        vlox_session_destroy(g_np.session);
        g_np.session = nullptr;
    }
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    np_sched_bind(nullptr);
    if (g_np.sandbox) leave_sandbox();
    CPUState *cpu = g_np.cpu;
    std::memset(&g_np, 0, sizeof g_np);
    g_np.cpu = cpu;
    g_psx_netplay_active = 0;
    kyt_hc_reset(&g_np.hc);
    np_commit_bookkeeping_reset();
    np_starvation_reset();
    psx_netplay_cold_reset();
}

void psx_netplay_cold_reset() {
    np_commit_bookkeeping_reset();
    np_starvation_reset();
    np_diag_cold_reset();
    psx_netplay_rb_cold_reset();
    overlay_loader_clear_lazy_miss();
    psx_irq_clear_resume_latches();
}
