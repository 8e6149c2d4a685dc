// psx_guest_exe: build steps for guest programs.
//   psx_guest_exe check <program.elf>
//       fails (exit 1) when an executable section holds a word that is not an
//       instruction of the console's MIPS I CPU; lists every such word.
//   psx_guest_exe wrap <program.elf> <program.exe> [--stack-base A] [--stack-size N]
//       writes the PS-X EXE.
#include <cstdio>
#include <string>

#include "platform/psx_atomic_file.h"
#include "tools/psx_guest_exe/guest_elf.h"
#include "tools/psx_guest_exe/mips1_check.h"
#include "tools/psx_guest_exe/psx_exe_writer.h"
#include "tools/tool_cli/tool_cli.h"

namespace {

// Prints every finding to stderr before failing, so one run shows all the words to be corrected.
// The returned value becomes the exit status of the program.
int run_check(const CLI::App &app, const std::string &path) {
    std::string error;
    auto elf = psx_guest_elf_load(path, error);
    if (!elf) return tool_cli_fail(app, error);
    auto findings = psx_mips1_check(*elf);
    for (const auto &f : findings)
        std::fprintf(stderr, "%s: 0x%08X (%s): word 0x%08X is not a MIPS I instruction: %s\n", path.c_str(), f.address,
                     f.section.c_str(), f.word, f.reason);
    if (!findings.empty())
        return tool_cli_fail(app, path + ": " + std::to_string(findings.size()) + " instruction(s) outside MIPS I");
    return 0;
}

// Runs load, build and write in turn, and stops at the first failure. It does not look at the
// instructions; that is left to the check subcommand.
int run_wrap(const CLI::App &app, const std::string &elf_path, const std::string &exe_path, uint32_t stack_base,
             uint32_t stack_size) {
    std::string error;
    auto elf = psx_guest_elf_load(elf_path, error);
    if (!elf) return tool_cli_fail(app, error);
    auto exe = psx_exe_build(*elf, stack_base, stack_size, error);
    // Build errors carry no file name, so the ELF path is added here. Load errors already have
    // theirs.
    if (!exe) return tool_cli_fail(app, elf_path + ": " + error);
    // The view borrows the buffer of exe, which must stay alive until the write returns.
    const std::string_view bytes(reinterpret_cast<const char *>(exe->data()), exe->size());
    if (!psx_write_file_atomic(exe_path, bytes, &error)) return tool_cli_fail(app, error);  // names the file
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Build steps for guest programs.", "psx_guest_exe"};
    // Exactly one subcommand must be given, so main can treat "not check" as wrap.
    app.require_subcommand(1);
    // Both subcommands bind their first argument to elf_path, which works because only one of them
    // is parsed in a run.
    std::string elf_path, exe_path;
    uint32_t stack_base = kPsxExeDefaultStack, stack_size = 0;

    CLI::App *check = app.add_subcommand("check", "Fails when an executable section holds a word outside MIPS I");
    check->add_option("program.elf", elf_path, "The linked guest program")->required();

    CLI::App *wrap = app.add_subcommand("wrap", "Writes the PS-X EXE of a linked guest program");
    wrap->add_option("program.elf", elf_path, "The linked guest program")->required();
    wrap->add_option("program.exe", exe_path, "The PS-X EXE to write")->required();
    // Holds the ten characters of 0x801FFFF0 and the terminator. The text only serves the help
    // output; the real default is the initial value of stack_base.
    char default_stack[16];
    std::snprintf(default_stack, sizeof default_stack, "0x%08X", kPsxExeDefaultStack);
    wrap->add_option("--stack-base", stack_base, "Initial stack pointer")
        ->check(kToolUnsignedNumber)
        ->default_str(default_stack);
    wrap->add_option("--stack-size", stack_size, "Stack size in the header")->check(kToolUnsignedNumber);

    // The bound variables hold the user's values only after this call. A result of zero or more
    // ends the program with that status.
    if (int code = tool_cli_run(app, argc, argv); code >= 0) return code;
    if (check->parsed()) return run_check(app, elf_path);
    return run_wrap(app, elf_path, exe_path, stack_base, stack_size);
}
