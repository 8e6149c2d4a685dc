#pragma once
// Savestates: twelve slots (0..11) of the whole machine as files, each with a
// 128 x 96 thumbnail, kept per BIOS (and per disc of a game with several).
//
// Slot files are "<root>/<bios token>/state_<entry pc>[_disc<N>]_slot<NN>.pst"
// (machine-state blobs, compressed) with a ".thumb" companion. Older files that
// lay in the root itself are moved into the BIOS folders once; the marker file
// ".pst_bios_isolated" in the root records that.
//
// A save or load is only recorded when it is requested. It is carried out at
// the next interrupt safe point (savestate_poll): a save needs a resume PC the
// dispatcher can re-enter and waits up to two seconds for one; a load restarts
// the guest at the restored PC and never returns into the interrupted code.
//
// Every file is written to a temporary file and renamed over the slot, so a
// failed save keeps the previous slot file. Emulation thread only.
#include <cstddef>
#include <cstdint>

struct CPUState;

constexpr int kSavestateSlots = 12;
constexpr int kSavestateThumbWidth = 128;
constexpr int kSavestateThumbHeight = 96;
constexpr uint32_t kSavestateThumbMagic = 0x48545350;  // "PSTH"
constexpr size_t kSavestateThumbBytes = 12 + size_t(kSavestateThumbWidth) * kSavestateThumbHeight * 4;
constexpr size_t kSavestateSlotMaxBytes = 8u << 20;   // a slot file read whole
constexpr size_t kSavestateBlobMaxBytes = 64u << 20;  // a staged in-memory blob
constexpr double kSavestateDeferMs = 2000;            // a save waits this long for a safe resume PC
constexpr const char *kSavestateMigrationMarker = ".pst_bios_isolated";

// --- configuration ---

// A disc number above 0 scopes the slot names with "_disc<N>"; 0 or less
// clears the scope. Called before savestate_configure.
void savestate_set_disc_scope(int disc);
// Root folder (null or empty: the working directory), the loaded BIOS's
// checksum and the game's entry PC (both stamp every blob), the BIOS folder
// token ("openbios" or "scph1001"; empty: the root itself) and the word sum of
// the built-in OpenBIOS image (sorts older files during the migration).
void savestate_configure(const char *root, uint32_t bios_checksum, uint32_t entry_pc, const char *bios_token,
                         uint32_t openbios_wordsum);
const char *savestate_dir();
const char *savestate_root_dir();
const char *savestate_bios_token();
uint32_t savestate_openbios_wordsum();
// Either pointer may be null.
void savestate_get_integrity(uint32_t *bios_checksum, uint32_t *entry_pc);

// --- slot files (slot 0..11, configured); each returns 0 on any failure ---

// 0 also when the path does not fit in `size` (never cut).
int savestate_slot_path(int slot, char *buffer, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, int64_t *out_time);
// Thumbnail of the picture now on screen. On failure `reason` (when given)
// gets one line that names the file and the system's reason.
int savestate_capture_thumb(int slot, char *reason = nullptr, size_t reason_size = 0);
// width 128 and height 96 only; the header must match exactly and all pixels be there.
int savestate_read_thumb(int slot, uint32_t *pixels, int width, int height);
// Whole slot file of 1 byte .. 8 MiB into a new malloc'd buffer (the caller frees it).
int savestate_read_slot(int slot, uint8_t **out, size_t *out_length);
// Header check against this BIOS and game; `reason` gets the check's reasons,
// "missing" or "not_configured".
int savestate_slot_compatible(int slot, char *reason, size_t reason_size);
// A blob received from a peer: checked against this BIOS and game first, then
// written atomically (the previous slot file survives a failed write).
int savestate_write_slot(int slot, const uint8_t *data, size_t length);

// --- requests (1 when recorded) ---

int savestate_request_save(int slot);
int savestate_request_load(int slot);
// The netplay front's synchronised path: no netplay refusal.
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
// Stages a copy of an in-memory blob (1 byte .. 64 MiB) for loading.
int savestate_request_load_blob_protocol(const uint8_t *blob, size_t length);
int savestate_pending();
int savestate_take_load_completed();
int savestate_take_load_failed();
int savestate_take_save_failed();
uint32_t savestate_last_save_pc();
// "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d";
// returns the length written (0 when it does not fit).
int savestate_status_json(char *buffer, size_t size);
uint32_t savestate_status_generation();

// --- executor ---

// Called by the guest core at every interrupt check outside exception
// handling; `hint` is the check's resume PC. A successful load does not return.
void savestate_poll(CPUState *cpu, uint32_t hint);

// Back to a new process's state: unconfigured, nothing pending (tests, session restart).
void savestate_reset();
