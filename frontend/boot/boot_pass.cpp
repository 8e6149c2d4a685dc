// One pass of the boot loop, in its fixed order: per-session reset, BIOS, the
// machine's power-on (devices, pads, SPU, disc, memory cards, host bring-up,
// netplay, CPU) and the per-session services, then the guest.
#include <cstdio>
#include <cstdlib>

#include "devices/sio/memcard.h"
#include "devices/spu/spu_shadow.h"
#include "diagnostics/freeze/freeze_heartbeat.h"
#include "diagnostics/freeze/starvation.h"
#include "diagnostics/server/debug_cpu.h"
#include "diagnostics/traces/fntrace.h"
#include "disc/cdrom/cdrom.h"
#include "disc/image/iso_reader.h"
#include "disc/image/iso_reader_c.h"
#include "frontend/boot/bios_resolve.h"
#include "frontend/boot/boot_disc.h"
#include "frontend/boot/boot_pads.h"
#include "frontend/boot/boot_session.h"
#include "frontend/boot/boot_vblank.h"
#include "frontend/boot/host_bringup.h"
#include "frontend/boot/session_services.h"
#include "frontend/boot/text_image_guard.h"
#include "frontend/frame/frame_count.h"
#include "frontend/frame/vblank_frame.h"
#include "frontend/present/present_compose.h"
#include "frontend/present/renderer_select.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/game_options_store.h"
#include "frontend/startup/startup.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "launcher/model/launcher_boot_timing.h"
#include "mods/runtime/mod_runtime.h"
#include "netplay/session/psx_netplay_session.h"
#include "runtime/bus/memory.h"
#include "runtime/cycles/psx_cycles.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/psx_bios_image.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/selfcheck/psx_selfcheck.h"

// Raised at the very start of boot_pass, so code running inside a pass already sees that pass's
// number.
uint32_t s_emu_session;

namespace {

constexpr uint32_t kBiosResetVector = 0xBFC00000u;
constexpr uint32_t kResetStatus = 0x00400000u;  // BEV set, everything else clear

void flush_memory_cards_at_exit() { memcard_flush_all(); }

// What the machine's clock reset does not cover.
void reset_session_state() {
    starvation_ring_reset();
    frame_body_reset();
    smooth_60_reset();
    gpu_vblank_clear_deferred_present();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    // A session can end by a scheduler escape from inside the guest's calls, so these depths are
    // set to zero here and not left to count back down.
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
}

// The file the preparation read for `b.bios`, else the file read now.
int activate_bios(BootSession &b, const char *rematch) {
    // The path must match and the bytes must be there; otherwise the file is read now and
    // b.bios_file is refilled, which power_on then hands to the machine. Returns -1 to go on, or
    // 1.
    const bool read = b.bios_file.path == b.bios && !b.bios_file.bytes.empty();
    if (!(read ? validate_bios_file(b.bios_file) : validate_bios_for_launch(b.bios, &b.bios_file))) {
        fprintf(stderr, "psxtovrel: BIOS activate failed for %s%s\n", b.bios.string().c_str(), rematch);
        return 1;
    }
    if (rematch[0]) {
        printf("psxtovrel: rematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
               psx_bios_image.name ? psx_bios_image.name : "?", int(psx_bios_image.builtin),
               psx_bios_image.event_callback_return, psx_bios_image.shell_entry);
        fflush(stdout);
    }
    return -1;
}

void arm_warm_routes(const StartupState &st) {
    for (const auto &route : st.warm_cd_routes) {
        cdrom_register_warm_route(route.arm_lba, route.lbas.data(), int(route.lbas.size()),
                                  route.instant_max_per_frame);
        printf("psxtovrel: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", route.arm_lba,
               route.lbas.size(), route.instant_max_per_frame);
    }
}

// Returns 0 on success, unlike the power-on steps, where -1 means go on; bring_up_session
// translates between the two.
int bring_up_host(const Startup &s, const BootSession &b) {
    HostBringupParams p{};
    p.program_path = s.argv0.c_str();
    p.title = s.st.window_title.c_str();
    p.netplay = b.netplay;
    p.deadzone = s.st.deadzone.value_or(-1);
    p.port_deadzones = s.st.pad_deadzones.data();
    if (int rc = host_bringup(p)) return rc;
    // The frame body with its hooks; the boot's own callback then wraps it.
    frame_body_register();
    // Arming also rereads the run switches and zeroes the VBlank counters, so it has to happen in
    // every pass.
    gpu_set_vblank_callback(boot_vblank_callback(sdl_vblank_present));
    return 0;
}

// The number of the disc in the game's list, from 1 (0 when it is not listed).
int disc_number(const StartupState &st, const std::filesystem::path &disc) {
    // A match on the file name alone is enough, so a disc found in another folder keeps its
    // number: games/b.cue matches a second entry b.cue and gives 2. The first match wins when two
    // entries share a name.
    for (size_t i = 0; i < st.discs.size(); i++)
        if (st.discs[i] == disc || st.discs[i].filename() == disc.filename()) return int(i) + 1;
    return 0;
}

// Hands out pointers into the CPU record, so the record must stay at one address while the guest
// runs; it lives in BootSession, which outlasts the pass. Runs before the scheduler enters the
// guest.
void bind_machine(CPUState &cpu, const StartupState &st) {
    psx_netplay_bind_guest_saves();
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(&cpu);
    psx_netplay_bind_cpu(&cpu);
    psx_selfcheck_init(&cpu, memory_get_bios_checksum(), st.entry_pc);
}

// The boot's steps between the machine's power-on stages.
struct PassSteps {
    Startup &s;
    BootSession &b;
    bool first;
};

PassSteps &steps_of(void *ctx) { return *static_cast<PassSteps *>(ctx); }

int choose_renderer(void *ctx) {
    launcher_boot_timing_mark("boot:memory");
    renderer_choose(steps_of(ctx).b.netplay);
    return -1;
}

int configure_renderer(void *ctx) {
    renderer_configure(steps_of(ctx).b.netplay);
    return -1;
}

int connect_pads(void *ctx) {
    PassSteps &p = steps_of(ctx);
    psx_event_step_conservative_env_init();
    // The sources come first: boot_connect_pads reads them from g_players to decide which ports
    // are plugged in.
    boot_fill_player_sources(p.s.st.pad_devices, p.s.st.pad_modes, p.s.st.pad_deadzones);
    boot_connect_pads(p.b.netplay, p.s.net.slot_count);
    launcher_boot_timing_mark("boot:devices_pads");
    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq) printf("psxtovrel: SPU float-shadow enabled (verified-enhancement)\n");
    return -1;
}

int prepare_disc(void *ctx) {
    PassSteps &p = steps_of(ctx);
    // Checked before the other disc work, so that a failed mount ends the boot with its notice and
    // no route, region or speed is set for an empty drive.
    if (int code = boot_check_mounted_disc(p.b.mounted_disc); code >= 0) return code;
    launcher_boot_timing_mark("boot:spu_disc");
    arm_warm_routes(p.s.st);
    // power_on has already given away or closed the reader in disc_found, but its path and
    // identity remain, and these are what the region step uses.
    boot_apply_disc_region(p.b.mounted_disc, &p.b.disc_found);
    if (p.s.st.has_game) arm_text_image_guard(p.s.st.exe_path, p.s.st.load_address, p.b.mounted_disc);
    mod_runtime_enable_disc_patches();
    boot_apply_disc_speed(p.s.st);
    return -1;
}

int bring_up_session(void *ctx) {
    PassSteps &p = steps_of(ctx);
    // These belong to the process, not to the session: registering an exit handler again at a
    // rematch would make it run twice. Exit handlers run in reverse order, so the game options are
    // saved before the memory cards are flushed.
    if (p.first) {
        atexit(flush_memory_cards_at_exit);
        atexit(game_options_save_now);
        freeze_heartbeat_start("psx-runtime");
    }
    launcher_boot_timing_mark("boot:cards");
    if (p.s.st.entry_pc) fntrace_set_game_range(p.s.st.entry_pc, 0);
    if (int code = bring_up_host(p.s, p.b); code != 0) return code;
    launcher_boot_timing_mark("boot:host");
    // Comes last, once the host is up and connect_pads has put the session's pads into their
    // common state.
    if (p.b.netplay)
        if (int code = session_start_netplay(p.s.net, p.s.st, p.b.disc); code >= 0) return code;
    return -1;
}

// The machine's power-on with the boot's steps between its stages.
int power_on(Startup &s, BootSession &b, bool first, const std::string &bios) {
    const StartupState &st = s.st;
    // The machine gets bare C pointers to these strings, so they are named locals that live until
    // the power-on returns. An empty path is passed as null.
    const std::string card1 = st.card1 ? st.card1->string() : std::string();
    const std::string card2 = st.card2 ? st.card2->string() : std::string();
    const MemcardSlotConfig slots[2] = {{card1.empty() ? nullptr : card1.c_str(), st.card1_enabled},
                                        {card2.empty() ? nullptr : card2.c_str(), st.card2_enabled}};
    const std::string disc = b.mounted_disc.string();
    PassSteps pass{s, b, first};
    PsxMachineBoot boot;
    boot.bios_path = bios.c_str();
    // The bytes are lent, not given: bios_file keeps them for a rematch. If they belong to another
    // path, only the path is passed.
    if (b.bios_file.path == b.bios) {
        boot.bios_image = b.bios_file.bytes.data();
        boot.bios_image_size = b.bios_file.bytes.size();
    }
    boot.disc_path = disc.c_str();
    // The image opened when the disc was resolved goes to the drive; a drive
    // that mounts another image (a mod's disc cache) leaves it closed. A
    // rematch on the stock disc the drive holds keeps it in (a mod's cache
    // may have been written again since).
    if (b.disc_found.reader && b.disc_found.path == b.mounted_disc)
        boot.disc_image = iso_adopt(b.disc_found.reader.release());
    else if (!b.mounted_disc.empty() && b.mounted_disc == b.inserted_disc && b.mounted_disc == b.disc &&
             cdrom_has_disc())
        boot.disc_path = nullptr;
    // Closes an image that was not handed over; after a hand-over the reader is already empty. The
    // path and identity stay for the disc step.
    b.disc_found.reader.reset();
    // Only the stock disc is remembered. After a pass on a mod's cache this is empty, so the next
    // pass mounts its image again; after a pass on the stock disc a rematch finds equal paths and
    // passes no disc path.
    b.inserted_disc = b.mounted_disc == b.disc ? b.disc : DiscPath();
    boot.keep_inserted_disc = true;
    boot.memcard_dir = st.state_dir ? st.state_dir->c_str() : nullptr;
    boot.memcard_slots = slots;
    boot.steps.ctx = &pass;
    boot.steps.before_gpu = choose_renderer;
    boot.steps.after_gpu = configure_renderer;
    boot.steps.before_spu = connect_pads;
    boot.steps.after_disc = prepare_disc;
    // Session bring-up waits for this stage because it needs what the earlier ones made: the
    // renderer, the pads and the checked disc.
    boot.steps.before_cpu = bring_up_session;
    return psx_machine_power_on(&b.cpu, boot);
}

}  // namespace

int boot_pass(Startup &s, BootSession &b) {
    // The increment makes this true only when the counter goes from 0 to 1; the steps use it to
    // keep process-wide work out of rematches.
    const bool first = ++s_emu_session == 1;
    const char *rematch = first ? "" : " (rematch)";
    const std::string bios = b.bios.string();
    printf("psxtovrel runtime: loading BIOS from %s%s\n", bios.c_str(), rematch);
    launcher_boot_timing_mark("boot:pass_start");
    reset_session_state();
    if (int code = activate_bios(b, rematch); code >= 0) return code;
    const int powered = power_on(s, b, first, bios);
    // Any code from 0 up ends the pass before the guest is entered; -1 goes on.
    if (powered >= 0) return powered;
    session_configure_bios_hle(s.st);
    // Written after the power-on, which works on this same record. The address is the MIPS reset
    // vector, in the BIOS ROM. With BEV set, exceptions also go to ROM vectors, and the clear
    // enable bits keep interrupts off until the BIOS turns them on.
    b.cpu.pc = kBiosResetVector;
    b.cpu.cop0[PSX_COP0_SR] = kResetStatus;
    session_load_keymap(s.exe_dir);
    // The number comes from the stock disc, not the mounted one, so a mod's cache file does not
    // change it.
    session_configure_savestates(s.st, disc_number(s.st, b.disc), b.netplay);
    bind_machine(b.cpu, s.st);
    printf("psxtovrel runtime: executing from PC=0x%08X\n", b.cpu.pc);
    printf("psxtovrel: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
           psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    fflush(stdout);
    launcher_boot_timing_mark("boot:cpu_services");
    session_arm_traces();
    // When the barrier refuses, the pass still returns -1; boot_after_pass reads guest_ran to tell
    // a return to the lobby asked for here from one made during play.
    b.guest_ran = session_admission_barrier();
    if (b.guest_ran) psx_scheduler_run(&b.cpu);
    return -1;
}
