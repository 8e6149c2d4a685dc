#pragma once
// The netplay front's module state and the steps its units share. One
// session per process; main thread only; no locks.
#include <cstdint>
#include <cstdio>

#include "devices/pads/psx_net_pad.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/kyt/kyt_input_history.h"

struct CPUState;
struct VLoxSession;
struct VLoxInputFrame;
struct VLoxIceSignal;
struct KytInputRow;

enum NpTransport : int { kNpTransportNone = 0, kNpTransportIce = 1, kNpTransportLan = 2 };

struct NpState {
    VLoxSession *session;
    int enabled;
    int32_t seats, local_seat, input_player, delay, prediction;
    uint32_t session_id;
    int rollback, transport, force_input_relay, is_host, turn_configured;

    // Local pad staging: one staged sample per running tick.
    PsxNetPad staged, live;
    int staged_set, live_set;
    int tick_latched;
    uint32_t latched_tick;
    int admitted;  // this frame's tick was admitted
    uint32_t frames_finished;

    // Synchronised save/load and the memory-card sync.
    int sync_state, sync_slot;
    uint32_t sync_target;
    int save_staged, save_acked, load_ready_local, load_ready_peer, load_committed;
    int mc_synced, mc_probe_sent, load_apply_failed;

    // A guest's savestates and cards live in a sandbox for the match.
    int sandbox;
    char saved_dir[512], saved_card1[512], saved_card2[512];
    char saved_token[32];  // the BIOS token and word sum of the saved folder
    uint32_t saved_wordsum;
    uint32_t bios_checksum, entry_pc;

    // Texts kept for the diagnostics.
    char stun_host[128], turn_host[128], turn_user[192], turn_pass[128];
    char ice_bind[64], bind[64], peer[64], match_label[32], lobby_server[256], lobby_id[64];
    uint32_t stun_port, turn_port;
    uint32_t generation;

    CPUState *cpu;  // survives shutdown
    KytHashConfirm hc;
    KytInputHistory history;
};

extern NpState g_np;

// Copies text into a fixed field, cut to fit.
template <size_t N>
void np_keep(char (&dst)[N], const char *src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}
// Why the start under way is refused (kept for psx_netplay_start_refusal).
void np_refuse(const char *reason);
// Seat count and diagnostics statics kept beyond the session.
extern char g_np_diag_arch[24];
extern int g_np_slot_count, g_np_diag_configured, g_np_diag_player_count, g_np_diag_max_players;

// Pad diagnostics (PSX_RB_PAD_LOG, PSX_RB_PAD_TRACE; exactly "1" each): a
// pad-edge line when a tracked button word changes at staging, prediction or
// port application; the stage and port traces of the local seat.
enum NpPadEdge : int { kNpEdgeLocal = 0, kNpEdgeInvent = 1, kNpEdgeSio = 2 };
int np_pad_log_on();
int np_pad_trace_on();
void np_pad_trace_forget();  // tests: read the switches again
void np_pad_edge(NpPadEdge kind, int seat, uint16_t buttons);
// A pad staged for a new tick, or one that arrived for a tick already latched.
void np_pad_trace_stage(uint16_t buttons, bool latched);
void np_pad_trace_sio(int seat, uint16_t buttons);
// The local tip of `tick` (consumed at wire tick `wire`) produced from a pad.
void np_pad_trace_tip(uint32_t tick, uint32_t wire, uint16_t buttons);

// Seat count clamped to 2..4 (the emulated ports).
int np_port_count();
// Clears the delay-sync starvation latch and its catch-up credit.
void np_starvation_reset();
int np_starvation_latched();
// Frames a recovered latch grants the catch-up budget.
int np_catchup_credit();
void np_catchup_credit_use();
// min(PSX_NET_CATCHUP_CAP, max(credit, lead - delay)); 0 without a valid cap.
int np_catchup_budget_for(int credit, int lead, int delay);

// Pads.
constexpr PsxNetPad kNpIdlePad{0xFFFF, 128, 128, 128, 128, 1, 1};
constexpr PsxNetPad kNpLocalNeutralPad{0xFFFF, 128, 128, 128, 128, 0, 1};
void np_pad_from_frame(const VLoxInputFrame *frame, PsxNetPad *out);
// The 8 wire bytes of a pad (buttons low first, the four sticks, analog, 1).
void np_pad_to_bytes(const PsxNetPad *pad, uint8_t out[8]);
void np_pad_keep_alive();
void np_apply_pad(int seat, const PsxNetPad *pad);
void np_publish_hist_sio(uint32_t tick);
void np_rb_apply_frame_slot(int seat, uint32_t tick, uint16_t buttons, uint8_t stick_x, uint8_t stick_y,
                            uint8_t analog);
void np_rb_produce_local_tip_for_sim(uint32_t tick);
// The pad a port got for `tick` as the machine last ran it (false when the
// tick did not run within the last 128, or for a seat without a port);
// np_apply_pad notes it at the sim tick.
bool np_applied_pad(int seat, uint32_t tick, PsxNetPad *out);
void np_note_applied_pad(int seat, uint32_t tick, const PsxNetPad &pad);
// The row gives that pad (what the port gets from it).
bool np_row_gives_pad(const KytInputRow &row, const PsxNetPad &pad);
void np_applied_pads_reset();
void host_sample_local(uint32_t tick, VLoxInputFrame *out, void *user);
void host_publish(uint32_t tick, const VLoxInputFrame *frames, int count, void *user);

// ICE signals between the session and the lobby.
void host_on_signal(const VLoxIceSignal *signal, void *user);
void drain_lobby_signals();
// A peer's local description (1) and candidate (3) arrive as remote ones (2, 4).
uint32_t np_incoming_signal_kind(uint32_t kind);
void np_lobby_pump_if_used();

// The session pump of the barrier and the pump.
void np_pump_session();

// Steps of the rollback wire, frame commits, synchronised save/load and
// diagnostics that the per-frame paths call in their places.
void np_rollback_reconcile_wire();
void np_emit_frame_commit(uint32_t tick);
// Rollback: notes and sends the digests of the ticks whose inputs became
// final (in tick order), after the inputs moved on.
void np_send_final_commits();
void np_drain_peer_frame_commits();
void np_sync_steps();
int np_save_coordination_admit();
int np_load_pending();
void np_diag_tick();
void np_diag_close();
void np_diag_cold_reset();
void np_cd_bisect_setup();
void np_cd_bisect_tick();
void np_commit_bookkeeping_reset();
// The ICE NAT class of a selected path text ("lan" for a null path, the LAN
// transport).
const char *np_diag_ice_nat(const char *path);
// The session log's interval (PSX_NET_DIAG_HZ).
uint32_t np_diag_interval_ms();
// Closes the log and reads the diagnostics switches again (tests).
void np_diag_forget_switches();
// The CD trace window's first and last tick (PSX_RB_CD_BISECT).
void np_cd_bisect_window(uint32_t *first, uint32_t *last);
// The wire reconciliation's bookkeeping (deferred rewind, request counter,
// summary and coalescing lines); cleared with the frame-commit ring.
void np_reconcile_reset();
uint32_t np_reconcile_rewind_requests();
// 1 with the pending deferred rewind's tick and seat.
int np_reconcile_deferred_tick(uint32_t *tick, int *seat);
// Compares the confirmed digests with the peers'; may start the host's fork recovery.
void np_check_core_diverge();
// 1 with the tick of the first divergence the frame commits found in this
// session (the one logged as the first), 0 while none was.
int np_first_divergence_tick(uint32_t *tick);
// The input contract's promote gate: the ring confirms the tick.
int np_hash_confirm_promote_gate(const KytHashConfirm *hc, uint32_t tick);

// Synchronised savestates: a guest's answer to the host's save or load probe
// (kinds 0 and 1; 0 for any other kind), the host's probe reply, a completed
// save or load transfer (0 for any other kind), the running exchange's step
// and the start's reset.
int np_savesync_on_probe(VLoxSession *s, uint8_t kind, uint8_t slot, uint32_t size, uint32_t value);
void np_savesync_on_reply(VLoxSession *s, uint32_t accept);
int np_savesync_on_blob(VLoxSession *s, uint8_t kind, uint8_t slot, const uint8_t *data, uint32_t size);
void np_savesync_step(VLoxSession *s);
void np_savesync_reset();

// The memory-card sync's steps (the host offers, a guest answers).
void np_cards_host_step(VLoxSession *s);
void np_cards_on_reply(VLoxSession *s, uint32_t accept);
void np_cards_on_probe(VLoxSession *s, uint32_t size, uint32_t checksum);
void np_cards_on_blob(VLoxSession *s, const uint8_t *data, uint32_t size);
