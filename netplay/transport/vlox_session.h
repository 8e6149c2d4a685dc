#pragma once
// One netplay match between 2 and 8 seats: the handshake that brings every
// seat to a common start, the input delay and its changes, liveness, the
// input exchange and admission, state transfers and probes, and the small
// channels of the rollback engine, the memory cards and the mod set. No
// thread and no globals: the owner pumps it, and every function runs on the
// owner's thread.
#include <cstdint>

#include "netplay/transport/vlox_input_frame.h"

struct VLoxSession;
struct VLoxIceConfig;
struct VLoxIceSignal;
struct KytInputRow;

struct VLoxSessionConfig {
    uint8_t seats;       // 2..8
    uint8_t local_seat;  // below seats; seat 0 is the host
    uint8_t delay;       // initial input delay in ticks
    uint8_t redundancy;  // extra ticks resent in every input bundle
    uint32_t session_id;
    uint32_t magic;
    uint32_t occupied_mask;  // bit k: seat k is played; 0: every seat
};

struct VLoxSessionCallbacks {
    // Fills length (0..32) and data with the local pad input of a tick.
    void (*sample_local)(uint32_t tick, VLoxInputFrame *out, void *user);
    // Every seat's input of an admitted tick, in seat order.
    void (*publish)(uint32_t tick, const VLoxInputFrame *frames, int seats, void *user);
    // Optional; must count the milliseconds of vlox_os_monotonic_ms.
    uint64_t (*clock)(void *user);
    // Optional; every outgoing ICE signal, for the lobby to carry.
    void (*signal)(const VLoxIceSignal *signal, void *user);
    void *user;
};

enum VLoxHandshakeState : int {
    VLOX_HS_WAIT_ICE = 0,
    VLOX_HS_HELLO = 1,
    VLOX_HS_PEER_SEEN = 2,
    VLOX_HS_RUNNING = 3,
};

enum VLoxAdmitStall : uint32_t {
    VLOX_ADMIT_OK = 0,
    VLOX_ADMIT_NOT_RUNNING = 1,
    VLOX_ADMIT_STATE_XFER = 2,
    VLOX_ADMIT_SIM_MISMATCH = 3,
    VLOX_ADMIT_DESYNC = 4,
    VLOX_ADMIT_WAIT_LOCAL = 5,
    VLOX_ADMIT_WAIT_REMOTE = 6,
    VLOX_ADMIT_WAIT_CONFIRM = 7,
};

struct VLoxSessionStats {
    uint32_t sim_tick;
    uint8_t committed_delay;
    uint8_t local_seat;
    uint8_t seat_count;
    uint32_t running;
    uint32_t peer_said_bye;
    uint64_t since_last_datagram_ms;
    uint32_t highest_remote_tick;  // the lowest of the occupied remote seats' newest ticks
    uint32_t remote_lead;          // highest_remote_tick - sim_tick
    uint32_t stall_code, consecutive_stalls, admitted_ticks, stall_episodes;
    uint32_t current_stall_ms, longest_stall_ms;
    uint32_t desync, desync_tick, desync_local, desync_peer;
    uint32_t ice_state;
    char path[16];
    char local_address[96];
    char remote_address[96];
    uint32_t transfer_active;
    uint8_t transfer_kind;
    uint32_t transfer_sending;
    uint32_t transfer_size;
    uint32_t transfer_progress;
    uint32_t datagrams_received;
    uint32_t input_bundles_sent;
};

// Session, handshake, pump, delay changes and liveness.
VLoxSession *vlox_session_create(const VLoxSessionConfig *config, const VLoxSessionCallbacks *callbacks);
void vlox_session_destroy(VLoxSession *s);
int vlox_session_start_lan(VLoxSession *s, const char *bind_text, const char *peer_text);
int vlox_session_start_lan_hub(VLoxSession *s, const char *bind_text);
int vlox_session_start_ice(VLoxSession *s, const VLoxIceConfig *config);
void vlox_session_pump(VLoxSession *s);
int vlox_session_wait_recv(VLoxSession *s, int timeout_ms);
int vlox_session_send_bye(VLoxSession *s);
int vlox_session_peer_disconnected(VLoxSession *s, uint32_t timeout_ms);
void vlox_session_touch_peer_liveness(VLoxSession *s);
void vlox_session_push_signal(VLoxSession *s, const VLoxIceSignal *signal);
uint8_t vlox_session_committed_delay(const VLoxSession *s);
int vlox_session_local_slot(const VLoxSession *s);
uint32_t vlox_session_sim_tick(const VLoxSession *s);
int vlox_session_is_running(const VLoxSession *s);
int vlox_session_handshake_state(const VLoxSession *s);
uint32_t vlox_session_ice_state(const VLoxSession *s);
// Clamped to 2..20; effective at sim tick + 2 x delay + 8 on every end.
int vlox_session_request_delay_change(VLoxSession *s, int delay);
void vlox_session_advance(VLoxSession *s);
void vlox_session_set_sim_tick(VLoxSession *s, uint32_t tick);
void vlox_session_get_stats(const VLoxSession *s, VLoxSessionStats *out);
const char *vlox_version_string();

// State probes and transfers (the host starts both).
int vlox_session_state_probe(VLoxSession *s, uint8_t kind, uint8_t slot, uint32_t size, uint32_t checksum);
int vlox_session_state_probe_take_reply(VLoxSession *s, uint32_t *accept);
int vlox_session_state_probe_pending(const VLoxSession *s, uint8_t *kind, uint8_t *slot, uint32_t *size,
                                     uint32_t *checksum);
int vlox_session_state_probe_reply(VLoxSession *s, int accept);
void vlox_session_state_probe_finish(VLoxSession *s);
// Gives up a probe of `kind`, this side's or a peer's, that no transfer
// followed (the exchange it served ended); other probes stay.
void vlox_session_state_probe_drop(VLoxSession *s, uint8_t kind);
int vlox_session_state_begin(VLoxSession *s, uint8_t kind, uint8_t slot, const uint8_t *data, uint32_t size);
int vlox_session_state_busy(const VLoxSession *s);
// The completed blob stays owned by the session until finish.
int vlox_session_state_take_ready(VLoxSession *s, uint8_t *kind, uint8_t *slot, const uint8_t **data, uint32_t *size);
void vlox_session_state_finish(VLoxSession *s, int reset_inputs);

// Rollback, memory-card and mod-set channels: sends return 0 or -1 (only
// while running), takes 1 with the oldest message or 0.
void vlox_session_set_rb_peer_slot(VLoxSession *s, int seat);
int vlox_session_send_rb_sync(VLoxSession *s, uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t target,
                              uint8_t subject_seat, uint8_t op, uint8_t flags);
int vlox_session_take_rb_sync(VLoxSession *s, uint32_t *epoch, uint32_t *mismatch, uint32_t *load, int32_t *target,
                              uint8_t *subject_seat, uint8_t *op, uint8_t *flags);
int vlox_session_send_rb_seal_rows(VLoxSession *s, uint32_t epoch, uint32_t seal_base, uint32_t target,
                                   uint8_t subject_seat, uint32_t first_row, const KytInputRow *rows, int n);
// Rows numbered first_row + i; *sender_seat is the datagram's sender, which
// the rollback engine checks against the subject seat.
int vlox_session_take_rb_seal_rows(VLoxSession *s, uint32_t *epoch, uint32_t *seal_base, uint32_t *target,
                                   uint8_t *subject_seat, uint32_t *first_row, KytInputRow *rows, uint32_t *count,
                                   uint8_t *sender_seat);
int vlox_session_send_rb_baseline(VLoxSession *s, uint32_t epoch, uint32_t load, uint32_t core, uint32_t second,
                                  uint32_t av, uint32_t ext);
int vlox_session_take_rb_baseline(VLoxSession *s, uint32_t *epoch, uint32_t *load, uint32_t *core, uint32_t *second,
                                  uint32_t *av, uint32_t *ext);
// The same with the sending seat: with more than two seats an episode waits
// for, and compares, every peer's baseline.
int vlox_session_take_rb_baseline_from(VLoxSession *s, uint8_t *sender_seat, uint32_t *epoch, uint32_t *load,
                                       uint32_t *core, uint32_t *second, uint32_t *av, uint32_t *ext);
int vlox_session_send_rb_post(VLoxSession *s, uint32_t epoch, uint32_t tip, uint32_t a, uint32_t b, int flag);
int vlox_session_take_rb_post(VLoxSession *s, uint32_t *epoch, uint32_t *tip, uint32_t *a, uint32_t *b, uint8_t *flag);
// The same with the sending seat (every peer's post is compared).
int vlox_session_take_rb_post_from(VLoxSession *s, uint8_t *sender_seat, uint32_t *epoch, uint32_t *tip, uint32_t *a,
                                   uint32_t *b, uint8_t *flag);
int vlox_session_send_rb_frame_commit(VLoxSession *s, uint32_t tick, uint32_t digest);
int vlox_session_take_rb_frame_commit(VLoxSession *s, uint32_t *tick, uint32_t *digest);
// The same with the sending seat: with more than two seats each peer's
// digests are compared on their own.
int vlox_session_take_rb_frame_commit_from(VLoxSession *s, uint8_t *sender_seat, uint32_t *tick, uint32_t *digest);
// 1 when the seat is inside the session and played (the occupied mask).
int vlox_session_seat_played(const VLoxSession *s, int seat);
int vlox_session_send_rb_resolved(VLoxSession *s, uint32_t tick);
int vlox_session_take_rb_resolved(VLoxSession *s, uint32_t *tick);
int vlox_session_send_sio_multi_xfer(VLoxSession *s, uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int vlox_session_poll_sio_multi_xfer(VLoxSession *s, uint8_t *a, uint32_t *b, uint16_t *c, uint16_t *d);
int vlox_session_send_modset(VLoxSession *s, const char *text);
int vlox_session_take_modset(VLoxSession *s, char *buf, int cap);
int vlox_session_send_modset_ack(VLoxSession *s, uint8_t status, const char *text);
int vlox_session_take_modset_ack(VLoxSession *s, uint8_t *status, char *buf, int cap);

// Input exchange and admission.
int vlox_session_try_admit(VLoxSession *s, uint32_t tick);
const char *vlox_admit_stall_name(uint32_t code);
int vlox_session_input_desync(const VLoxSession *s, uint32_t *tick, uint32_t *local, uint32_t *peer);
int vlox_session_peek_input(const VLoxSession *s, int seat, uint32_t tick, VLoxInputFrame *out);
int vlox_session_peek_remote_input(const VLoxSession *s, int seat, uint32_t tick, VLoxInputFrame *out);
// Milliseconds since a remote seat's input of tick arrived; 0xFFFFFFFF when unknown.
uint32_t vlox_session_remote_arrival_age_ms(const VLoxSession *s, int seat, uint32_t tick);
void vlox_session_set_input_send_suppress(VLoxSession *s, int flag);
int vlox_session_prime_delay_inputs(VLoxSession *s, const uint8_t *data, int length);
int vlox_session_prepare_local_tip(VLoxSession *s, uint32_t tick);
// The local frames of every tick from the sim tick through `last` (at most
// 64 ahead) that none was sampled for yet, from one sample taken now: the
// player's input of ticks it is asked for before it would have been
// sampled. Bundles carry them as the sim tick comes near. 0 without a
// running session or for a tick out of that reach.
int vlox_session_prepare_local_through(VLoxSession *s, uint32_t last);
void vlox_session_hard_resync(VLoxSession *s);
void vlox_session_clear_remote_inputs(VLoxSession *s);
