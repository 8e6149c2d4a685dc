// What autocompile_configure checks of a command before any run: that its
// interpreter resolves on PATH and that the recompiler and runtime include
// paths it names exist. Neither check stops anything: runs still start, fail
// and back off, and the first problem becomes the degraded reason.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "overlay/autocompile/autocompile_state.h"
#include "platform/psx_spawn_group.h"

namespace {

constexpr size_t kTokenMax = 259;

// A quoted token runs to the next double quote, else to the next space.
std::string token_at(const std::string &text, size_t at) {
    std::string out;
    if (at < text.size() && text[at] == '"') {
        const size_t end = text.find('"', at + 1);
        out = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    } else {
        const size_t end = text.find(' ', at);
        out = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    if (out.size() > kTokenMax) out.resize(kTokenMax);
    return out;
}

void report_interpreter(const std::string &token) {
    if (token.empty()) return;
    std::string resolved;
    if (token.find('/') == std::string::npos || token[0] == '/' || g_ac.cwd.empty()) {
        resolved = psx_path_search(token);
    } else {
        const std::string joined = g_ac.cwd + "/" + token;  // the command runs in its folder
        if (access(joined.c_str(), X_OK) == 0) resolved = joined;
    }
    if (resolved.empty()) {
        autocompile_set_degraded(
            "overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will fail and overlay "
            "execution will stay in the interpreter.",
            token.c_str());
        printf(
            "psxtovrel: overlay autocompile interpreter '%s' does not resolve on PATH \xE2\x80\x94 every compile run "
            "will fail.\n",
            token.c_str());
        fflush(stdout);
        return;
    }
    printf("psxtovrel: overlay autocompile interpreter: %s\n", resolved.c_str());
}

// The value after `flag`: its next argument or "flag=value" in a vector, the
// rest after spaces and '=' in a text.
std::string flag_value(const AutocompileCommand &cmd, const std::string &flag) {
    if (cmd.shell.empty()) {
        for (size_t i = 0; i < cmd.argv.size(); ++i) {
            const std::string &a = cmd.argv[i];
            if (a == flag) return i + 1 < cmd.argv.size() ? cmd.argv[i + 1] : std::string();
            if (a.compare(0, flag.size() + 1, flag + "=") == 0) return a.substr(flag.size() + 1);
        }
        return {};
    }
    size_t at = cmd.shell.find(flag);
    if (at == std::string::npos) return {};
    at += flag.size();
    while (at < cmd.shell.size() && (cmd.shell[at] == ' ' || cmd.shell[at] == '=')) ++at;
    return token_at(cmd.shell, at);
}

void check_path_arg(const AutocompileCommand &cmd, const char *flag) {
    const std::string value = flag_value(cmd, flag);
    if (value.empty()) return;
    const std::string resolved = value[0] == '/' || g_ac.cwd.empty() ? value : g_ac.cwd + "/" + value;
    struct stat st;
    if (stat(resolved.c_str(), &st) == 0) return;
    autocompile_set_degraded(
        "overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile will fail and "
        "overlay execution will stay in the interpreter. Fix the path in [runtime] overlay_autocompile_cmd, or build "
        "the recompiler where it points.",
        flag, value.c_str(), resolved.c_str());
    printf(
        "psxtovrel: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
        "  Every overlay compile will fail and execution will stay in the interpreter.\n"
        "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a console.\n",
        flag, value.c_str(), resolved.c_str());
    fflush(stdout);
}

int s_toolchain = -1;

}  // namespace

void autocompile_configure(const AutocompileCommand &command, const char *cwd) {
    g_ac.cmd = command;
    g_ac.cwd = cwd ? cwd : "";
    g_ac.lock_init = true;
    if (command.empty()) return;
    report_interpreter(command.shell.empty() ? command.argv[0] : token_at(command.shell, 0));
    check_path_arg(command, "--recompiler");
    check_path_arg(command, "--runtime-include");
}

int autocompile_toolchain_available() {
    if (s_toolchain >= 0) return s_toolchain;
    s_toolchain = 0;
    for (const char *name : {"gcc", "cc", "clang"}) {
        if (!psx_path_search(name).empty()) {
            s_toolchain = 1;
            break;
        }
    }
    return s_toolchain;
}

void autocompile_checks_reset() { s_toolchain = -1; }
