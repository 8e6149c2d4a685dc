#pragma once
// Small fixed rings of what happened per frame, for diagnostic readers: how
// each frame was presented, when disc loads started and stopped, and how deep
// the host stack was. Written on the emulation thread; readers on other
// threads read the total first and then a record by sequence number (a record
// may be overwritten meanwhile, never read out of bounds).
#include <cstddef>
#include <cstdint>

// Present paths (frame classes).
enum : uint8_t {
    PRESENT_PATH_BLANK = 0,
    PRESENT_PATH_NATIVE_43 = 1,
    PRESENT_PATH_WIDE = 2,
    PRESENT_PATH_CANONICAL = 3,
};

struct PresentRingEntry {
    uint32_t frame;      // the widescreen engine's frame number
    uint16_t width;      // display width
    uint16_t height;     // presented height
    uint16_t out_width;  // output width (0 for blank)
    uint16_t nw_extra;   // native-wide extra width, both sides
    uint8_t path;        // PRESENT_PATH_*
    uint8_t fallback;    // 1: the wide readout failed, composed as canonical
    uint8_t gameplay_gate;
    uint8_t native_43;
    int32_t since_tag;        // frame - last tag stamp; 0x7FFFFFFF when out of range
    uint16_t gte_prev_verts;  // clamped to 0xFFFF
    uint16_t ovh_prev;        // clamped to 0xFFFF
};
static_assert(sizeof(PresentRingEntry) == 24, "present ring records are 24 bytes");

struct LoadTransitionEntry {
    uint32_t frame;
    uint32_t host_ms;
    uint16_t run_length;  // frames of the loading run, clamped to 0xFFFF
    uint16_t flags;       // LOAD_TRANSITION_*
    uint8_t turbo;        // effective turbo flag
};
static_assert(sizeof(LoadTransitionEntry) == 16, "load transition records are 16 bytes");
enum : uint16_t { LOAD_TRANSITION_DATA_READ = 1u << 0, LOAD_TRANSITION_LOADING = 1u << 8 };

constexpr uint32_t PRESENT_RING_SIZE = 4096;
constexpr uint32_t LOAD_TRANSITION_RING_SIZE = 512;
constexpr uint32_t STACK_PROFILE_SIZE = 512;
constexpr uint32_t STACK_PROFILE_STRIDE = 128;  // frames between samples

// Records one presented frame, with the widescreen engine's status at this
// moment, and returns the record, which the caller may
// amend in the same frame.
PresentRingEntry *present_ring_commit(uint8_t path, int width, int height, int out_width);
uint64_t present_ring_total();
// 1 and a copy when seq < total and total - seq <= PRESENT_RING_SIZE, else 0.
int present_ring_get(uint64_t seq, PresentRingEntry *out);

void load_transition_record(const LoadTransitionEntry &entry);
uint64_t load_transition_total();
int load_transition_get(uint64_t seq, LoadTransitionEntry *out);

// Stack profile, fed by the frame body.
extern uint32_t g_stack_frame_now;
extern uint32_t g_stack_used_now_kb;
extern uint32_t g_stack_used_max_kb;
extern uint32_t g_stack_prof_seq;
// Notes the current frame's stack use; every STACK_PROFILE_STRIDE-th frame is sampled.
void stack_profile_note(uint32_t frame, uint32_t used_kb);
// Writes {"now":{"f":..,"kb":..},"max_kb":..,"stride":128,"count":..,"samples":[..]}
// into `buffer` (samples only while 48 bytes remain; always closed when the
// buffer holds the header) and returns the length the full text needs.
int stack_profile_json(char *buffer, size_t size);

// Empties every ring (tests, session restart).
void present_ring_reset();
