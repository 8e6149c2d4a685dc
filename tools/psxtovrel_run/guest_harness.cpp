#include "tools/psxtovrel_run/guest_harness.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <optional>

#include "bios/ram_kernel/psx_kernel_layout.h"
#include "devices/sio/sio.h"
#include "diagnostics/traces/fntrace.h"
#include "disc/cdrom/cdrom.h"
#include "disc/image/ps1_exe_parser.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "tools/psxtovrel_run/disc_boot_file.h"

// The kernel as a PS-X EXE, embedded at build time (empty without the guest toolchain).
extern const unsigned char psx_kernel_exe[];
extern const unsigned long psx_kernel_exe_size;

namespace {

CPUState s_ctx;
// The loaded EXE's text, kept as the translated-code image may need it.
std::vector<uint8_t> s_text;
uint32_t s_text_address;
uint64_t s_vblanks;
uint64_t s_vblank_limit;
const GuestVblankHook *s_hook;
bool s_stopped;
// The BIOS image loads boot instead of using the RAM test kernel (empty: none).
std::string s_bios_path;
const PsxBiosBackend *s_bios_backend;
uint64_t s_bios_boot_limit;
// A disc boot: its boot program until it runs (a BIOS whose shell jumps to 0
// gets it placed then), and the text image waiting for that.
DiscBootFile s_disc_boot;
bool s_disc_handover_pending;
// A disc boot's game entry: its boot program's (0: an EXE on the RAM test
// kernel, which is no game the shipped program would start).
uint32_t s_entry_pc;

void put_word(uint32_t address, uint32_t value) {
    std::memcpy(ram + (address & 0x1FFFFC), &value, 4);
    dirty_ram_note_host_write(address & 0x1FFFFC, 4);
    dirty_ram_note_bytes_replaced();
}

void reset_machine(const std::string &bios_path, const PsxBiosBackend *backend) {
    s_disc_handover_pending = false;
    s_entry_pc = 0;
    PsxMachineBoot boot;
    if (!bios_path.empty()) boot.bios_path = bios_path.c_str();
    psx_machine_power_on(&s_ctx, boot);
    text_ref_image = nullptr;  // no translated text until the program registers its image
    text_ref_lo = text_ref_hi = 0;
    sio_connect_pad(0);  // a digital pad in port 1, nothing pressed
    psx_bios_activate(backend ? backend : psx_bios_bundled());
}

// Whether [address, address + size) lies inside RAM's KSEG0 window.
bool inside_ram(uint32_t address, uint64_t size) {
    return address >= 0x80000000u && address + size <= PSXTovrel::kPs1RamEnd;
}

// Copies the text and clears the zero-initialised region; the text runs
// through the interpreter (no translation exists for it). Either reaching
// past RAM would write beyond the host's buffer or wrap onto the program.
bool place(const PSXTovrel::PS1Executable &exe, std::string &error) {
    const PSXTovrel::PS1ExeHeader &h = exe.header;
    if (!inside_ram(h.t_addr, exe.text.size())) {
        error = fmt::format("text [0x{:08X}, +0x{:X}) lies outside guest RAM", h.t_addr, exe.text.size());
        return false;
    }
    if (h.b_size && !inside_ram(h.b_addr, h.b_size)) {
        error = fmt::format("BSS section [0x{:08X}, +0x{:X}) lies outside guest RAM", h.b_addr, h.b_size);
        return false;
    }
    std::memcpy(ram + (h.t_addr & 0x1FFFFF), exe.text.data(), exe.text.size());
    if (h.b_size) std::memset(ram + (h.b_addr & 0x1FFFFF), 0, h.b_size);
    dirty_ram_note_host_write(h.t_addr & 0x1FFFFF, (uint32_t)exe.text.size());
    if (h.b_size) dirty_ram_note_host_write(h.b_addr & 0x1FFFFF, h.b_size);
    dirty_ram_note_bytes_replaced();
    dirty_ram_mark_executable_range(h.t_addr & 0x1FFFFF, (uint32_t)exe.text.size());
    return true;
}

bool load_kernel(std::string &error) {
    if (!psx_kernel_exe_size) return true;  // no toolchain: the program runs without a kernel
    std::vector<uint8_t> bytes(psx_kernel_exe, psx_kernel_exe + psx_kernel_exe_size);
    auto kernel = PSXTovrel::PS1ExeParser::parse_buffer(bytes, error);
    if (!kernel) {
        error = "the built-in RAM kernel does not load: " + error;
        return false;
    }
    if (place(*kernel, error)) return true;
    error = "the built-in RAM kernel does not load: " + error;
    return false;
}

GuestRunFigures run_scheduler(uint64_t vblank_limit, const GuestVblankHook &hook);

// Runs the BIOS from its reset address (SR with BEV set) until its shell
// jumps to address 0; false when it does not get there in time.
bool boot_bios(std::string &error) {
    s_ctx.pc = 0xBFC00000u;
    s_ctx.cop0[PSX_COP0_SR] = 0x00400000u;
    GuestRunFigures f = run_scheduler(s_bios_boot_limit, {});
    if (f.program_ended && guest_harness_word(0x80000110u)) return true;
    error = fmt::format("the BIOS {} did not hand over to address 0 within {} VBlanks (pc 0x{:08X})", s_bios_path,
                        s_bios_boot_limit, s_ctx.pc);
    return false;
}

// The main thread (TCB 0) starts with the program's entry registers: the
// scheduler resumes the current thread from its TCB.
void start_main_thread(uint32_t pc, uint32_t gp, uint32_t sp) {
    s_ctx.pc = pc;
    s_ctx.r[28] = gp;
    s_ctx.r[29] = s_ctx.r[30] = sp;
    const uint32_t tcb = guest_harness_word(0x80000110u);  // the kernel's TCB array: TCB 0 first
    if (!tcb) return;
    put_word(tcb + PSX_TCB_REG(28), gp);
    put_word(tcb + PSX_TCB_REG(29), sp);
    put_word(tcb + PSX_TCB_REG(30), sp);
    put_word(tcb + PSX_TCB_PC, pc);
}

// Places the EXE and starts it in the main thread, as the console's loader does.
bool start_exe(const PSXTovrel::PS1Executable &exe, std::string &error) {
    if (!place(exe, error)) return false;
    const PSXTovrel::PS1ExeHeader &h = exe.header;
    // The parser reads every small header word as a RAM alias (0x80000000 set),
    // the stack size included: only its offset bits are a size.
    start_main_thread(h.pc0, h.gp0, h.s_addr ? h.s_addr + (h.s_size & 0x1FFFFF) : kGuestDefaultStack);
    return true;
}

bool load_exe(const PSXTovrel::PS1Executable &exe, std::string &error) {
    reset_machine(s_bios_path, s_bios_backend);
    if (s_bios_path.empty() ? !load_kernel(error) : !boot_bios(error)) return false;
    if (!start_exe(exe, error)) return false;
    s_text = exe.text;
    s_text_address = exe.header.t_addr;
    error.clear();  // a warning of the parser (entry outside the text) is not a failure
    return true;
}

bool inside_boot_text(uint32_t address) {
    const uint32_t a = address & 0x1FFFFFFF, at = s_text_address & 0x1FFFFFFF;
    return a >= at && a - at < s_text.size();
}

// Whether the CPU runs the boot program's text, or a function it called (a
// kernel call it waits in): the BIOS has loaded and entered it.
bool boot_program_running() { return inside_boot_text(s_ctx.pc) || inside_boot_text(s_ctx.r[31]); }

bool ram_holds_boot_text() {
    const uint32_t at = s_text_address & 0x1FFFFF;
    if (s_text.size() > 0x200000u - at) return false;
    return std::memcmp(ram + (s_text_address & 0x1FFFFF), s_text.data(), s_text.size()) == 0;
}

void register_text_image() {
    dirty_ram_mark_executable_range(s_text_address & 0x1FFFFF, (uint32_t)s_text.size());
    dirty_ram_register_text_image(s_text_address & 0x1FFFFF, s_text.data(), (uint32_t)s_text.size());
    dirty_ram_clear_image_baseline();
}

bool load(const std::optional<PSXTovrel::PS1Executable> &exe, std::string &error) {
    return exe && load_exe(*exe, error);
}

// The stop escape leaves from inside the VBlank service: nothing with a
// destructor may live in the frames it abandons.
void on_vblank() {
    ++s_vblanks;
    if (s_disc_handover_pending && boot_program_running()) s_disc_handover_pending = false;
    if (s_hook && *s_hook) (*s_hook)(s_vblanks);
    if (s_vblank_limit && s_vblanks >= s_vblank_limit) guest_harness_stop();
}

}  // namespace

bool guest_harness_load_exe(const PSXTovrel::PS1Executable &exe, std::string &error) { return load_exe(exe, error); }

bool guest_harness_load_file(const std::string &exe_path, std::string &error) {
    return load(PSXTovrel::PS1ExeParser::parse_file(exe_path, error), error);
}

bool guest_harness_load_buffer(const std::vector<uint8_t> &exe, std::string &error) {
    return load(PSXTovrel::PS1ExeParser::parse_buffer(exe, error), error);
}

bool guest_harness_insert_disc(const std::string &image_path, std::string &error) {
    cdrom_init(image_path.c_str());
    if (cdrom_has_disc()) return true;
    error = "cannot open the disc image";  // the caller names it
    return false;
}

bool guest_harness_power_on_with_disc(const std::string &image_path, const std::string &bios_rom, std::string &error,
                                      const PsxBiosBackend *backend) {
    reset_machine(bios_rom, backend);
    s_text.clear();
    s_text_address = 0;
    cdrom_init(image_path.c_str());
    if (!cdrom_has_disc()) {
        error = "cannot open the disc image";  // the caller names it
        return false;
    }
    s_ctx.pc = 0xBFC00000u;
    s_ctx.cop0[PSX_COP0_SR] = 0x00400000u;
    return true;
}

bool guest_harness_boot_disc(const std::string &image_path, const std::string &bios_rom, std::string &error,
                             const PsxBiosBackend *backend) {
    if (!disc_boot_file_read(image_path, s_disc_boot, error)) return false;
    if (!guest_harness_power_on_with_disc(image_path, bios_rom, error, backend)) return false;
    s_text = s_disc_boot.exe.text;
    s_text_address = s_disc_boot.exe.header.t_addr;
    s_entry_pc = s_disc_boot.exe.header.pc0;
    s_disc_handover_pending = true;
    return true;
}

// After a disc boot RAM holds the boot program only once the BIOS has loaded
// it: until then the dispatcher finds RAM unlike the image and runs nothing
// of it natively.
void guest_harness_register_text_image() { register_text_image(); }

void guest_harness_set_game_range() { fntrace_set_game_range(s_entry_pc, 0); }

bool guest_harness_kernel_built() { return psx_kernel_exe_size != 0; }

void guest_harness_stop() {
    s_stopped = true;
    // A stop from a deferred present (netplay) abandons its flush: the next
    // run's VBlanks must present again.
    gpu_vblank_release_present_flush_guard();
    psx_scheduler_escape(3, 0, 0);  // the loop returns
}

void guest_harness_use_bios(const std::string &rom_path, const PsxBiosBackend *backend, uint64_t vblank_limit) {
    s_bios_path = rom_path;
    s_bios_backend = backend;
    s_bios_boot_limit = vblank_limit;
}

GuestRunFigures guest_harness_run(uint64_t vblank_limit, const GuestVblankHook &hook) {
    return run_scheduler(vblank_limit, hook);
}

namespace {

GuestRunFigures run_scheduler(uint64_t vblank_limit, const GuestVblankHook &hook) {
    GuestRunFigures f;
    s_vblanks = 0;
    s_vblank_limit = vblank_limit;
    s_hook = &hook;
    s_stopped = false;
    const uint64_t cycles0 = psx_cycle_count;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    const auto t0 = std::chrono::steady_clock::now();
    gpu_set_vblank_callback(on_vblank);
    psx_scheduler_run(&s_ctx);
    // A disc boot whose BIOS shell handed over at address 0: the harness
    // starts the boot program, as a BIOS that boots discs would have. A BIOS
    // that loaded it left its text in RAM: the program ran and ended before a
    // VBlank saw it.
    while (!s_stopped && s_disc_handover_pending && !ram_holds_boot_text()) {
        s_disc_handover_pending = false;
        std::string error;
        if (!start_exe(s_disc_boot.exe, error)) break;
        psx_scheduler_run(&s_ctx);
    }
    gpu_set_vblank_callback(nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    s_hook = nullptr;
    f.vblanks = s_vblanks;
    f.guest_cycles = psx_cycle_count - cycles0;
    f.interpreted_instructions = g_dirty_ram_insns_run - insns0;
    f.host_seconds = std::chrono::duration<double>(t1 - t0).count();
    f.program_ended = !s_stopped;
    return f;
}

}  // namespace

CPUState &guest_harness_cpu() { return s_ctx; }

uint32_t guest_harness_word(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, ram + (address & 0x1FFFFC), 4);
    return v;
}

uint32_t guest_harness_exit_code() { return guest_harness_word(kGuestExitCodeAddress); }
