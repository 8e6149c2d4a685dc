#pragma once
// The machine guest programs run on, for the tests and psxtovrel-run: a reset
// console with the RAM test kernel in its first 64 KiB and one PS-X EXE loaded
// the way the console's loader does, run by the scheduler loop until the
// program ends by jumping to address 0 or the run is stopped.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CPUState;
struct PsxBiosBackend;
namespace PSXTovrel {
struct PS1Executable;
}

struct GuestRunFigures {
    uint64_t vblanks = 0;
    uint64_t guest_cycles = 0;
    uint64_t interpreted_instructions = 0;  // translated code counts none
    double host_seconds = 0;
    bool program_ended = false;  // jumped to 0 before the run was stopped
};

// Called after each VBlank with its number (1 = the first), inside the guest's
// run. It must not throw; it may call guest_harness_stop(), whose long jump
// abandons the hook's frame: no object with a destructor may live there then.
using GuestVblankHook = std::function<void(uint64_t vblank)>;

constexpr uint32_t kGuestDefaultStack = 0x801FFFF0;     // for an EXE whose stack base is 0
constexpr uint32_t kGuestExitCodeAddress = 0x801F0000;  // crt0 stores main's result here
constexpr uint32_t kGuestResultsAddress = 0x801F0004;   // psx_guest_results[]

// Resets the machine, loads the kernel, then the EXE; false with one line in
// `error` when the EXE is missing or not a loadable PS-X EXE.
bool guest_harness_load_file(const std::string &exe_path, std::string &error);
bool guest_harness_load_buffer(const std::vector<uint8_t> &exe, std::string &error);
// Loads an executable already read; its text and zero-initialised region must
// lie inside guest RAM, else false with one line in `error`.
bool guest_harness_load_exe(const PSXTovrel::PS1Executable &exe, std::string &error);
// Puts a disc (a cue sheet or image) into the drive of the loaded machine; a
// load starts with the drive empty. False with one line in `error`.
bool guest_harness_insert_disc(const std::string &image_path, std::string &error);
// Boots a disc (cue, bin, iso or chd) like the console: the machine starts at
// the reset address of the BIOS image `bios_rom` (its `backend`, null: the
// bundled one) with the disc in the drive, and the run that follows counts
// VBlanks from power-on. The BIOS loads SYSTEM.CNF's boot program; a BIOS whose
// shell hands over by jumping to address 0 (without having loaded it) instead
// gets that program placed and started by the harness. False with one line in `error` when the image,
// its SYSTEM.CNF or its boot program cannot be read.
bool guest_harness_boot_disc(const std::string &image_path, const std::string &bios_rom, std::string &error,
                             const PsxBiosBackend *backend = nullptr);
// Powers the machine on at the reset address of `bios_rom` (its `backend`,
// null: the bundled one) with the disc in the drive, and nothing more: the
// run that follows is whatever the BIOS makes of the disc, a broken one
// included. False with one line in `error` when the image does not open.
bool guest_harness_power_on_with_disc(const std::string &image_path, const std::string &bios_rom, std::string &error,
                                      const PsxBiosBackend *backend = nullptr);
// Registers the loaded EXE's text as the image translated code was made from,
// as the front end does for a translated game: the text's RAM counts as clean,
// so the dispatcher runs its translated functions while RAM still holds these
// bytes. Without it (after every load) all guest code is interpreted. After
// a disc boot the image is the boot program's text, which RAM holds once the
// BIOS has loaded it; nothing of it runs natively before.
void guest_harness_register_text_image();
// A booted disc's program is the game: it counts as started once it reaches
// its boot program's entry, as in the shipped program with the game's entry
// from its EXE header. The start's actions run then (the game text's
// baseline, low scratch RAM, the disc speed) and what waits for it begins
// (self-check windows). For a run with the game's translation registered, as
// the shipped program runs it; after an EXE load no game starts. Tests leave
// it off unless they ask for it.
void guest_harness_set_game_range();
// Whether this build holds the RAM test kernel (it needs the guest toolchain).
bool guest_harness_kernel_built();
// Loads that follow boot a BIOS image instead of loading the RAM test kernel:
// the machine starts at the reset address with the ROM read from `rom_path`
// and runs until the BIOS's shell hands over by jumping to address 0 (at most
// `vblank_limit` VBlanks); then the EXE is placed and started in the TCB the
// kernel's cell 0x110 names. `backend` (null: the bundled one) is activated
// for the boot and the run. An empty path goes back to the RAM test kernel.
void guest_harness_use_bios(const std::string &rom_path, const PsxBiosBackend *backend = nullptr,
                            uint64_t vblank_limit = 60);

// Runs the loaded program until it ends or `vblank_limit` VBlanks have passed
// (0: no limit). The run leaves the scheduler and dispatcher clean for the next load.
GuestRunFigures guest_harness_run(uint64_t vblank_limit, const GuestVblankHook &hook = {});
// Ends the current run from inside it (a VBlank hook or device callback).
[[noreturn]] void guest_harness_stop();

CPUState &guest_harness_cpu();
// A guest word in RAM (any segment), as the program left it.
uint32_t guest_harness_word(uint32_t address);
uint32_t guest_harness_exit_code();
