/*
 * Carries a command line from arguments to an exit code. Parsing first attaches the value check to
 * the whole command tree, then turns the library's exceptions into an outcome with its text.
 * Reporting prints that text and maps it to a code, where -1 means the tool goes on.
 */
#include "tools/tool_cli/tool_cli.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Climbs to the root, so a subcommand's error still names the tool.
std::string full_name(const CLI::App &app) {
    const CLI::App *root = &app;
    while (root->get_parent()) root = root->get_parent();
    return root->get_name();
}

// Every option value passes kToolValue: CLI11 would take the next argument
// as the value even when it is an option ("--out --split").
void check_values(CLI::App &app) {
    // Flags take no value, so their minimum size of 0 leaves them out.
    for (CLI::Option *option : app.get_options())
        if (option->get_type_size_min() > 0) option->check(kToolValue);
    // The accept-all filter is needed: without one, CLI11 lists only subcommands already parsed,
    // none at this point.
    for (CLI::App *sub : app.get_subcommands([](CLI::App *) { return true; })) check_values(*sub);
}

}  // namespace

const CLI::Validator kToolUnsignedNumber(
    [](std::string &text) -> std::string {
        // Looks at the first character only: "-1" stops here, "0x1F" passes on to CLI11's
        // conversion.
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return "'" + text + "' is not a number";
        return {};
    },
    "");

const CLI::Validator kToolValue(
    [](std::string &text) -> std::string {
        if (text.empty()) return "the value is empty";
        // Matches a leading "--" only, so "-5" remains a usable value.
        if (text.rfind("--", 0) == 0) return "the value is missing ('" + text + "' is an option)";
        return {};
    },
    "");

ToolCliParse tool_cli_parse(CLI::App &app, const std::vector<std::string> &args) {
    check_values(app);
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        return {ToolCliOutcome::Help, app.help()};
    } catch (const CLI::ParseError &e) {
        return tool_cli_usage_error(app, e.what());
    }
    return {};
}

ToolCliParse tool_cli_usage_error(const CLI::App &app, const std::string &reason) {
    const std::string name = full_name(app);
    return {ToolCliOutcome::UsageError, name + ": " + reason + " (see " + name + " --help)"};
}

int tool_cli_report(const ToolCliParse &parse) {
    switch (parse.outcome) {
        case ToolCliOutcome::Run: return -1;
        case ToolCliOutcome::Help: std::fputs(parse.text.c_str(), stdout); return 0;
        case ToolCliOutcome::UsageError: std::fprintf(stderr, "%s\n", parse.text.c_str()); return kToolExitUsage;
    }
    return kToolExitUsage;
}

int tool_cli_run(CLI::App &app, int argc, char **argv) {
    return tool_cli_report(tool_cli_parse(app, std::vector<std::string>(argv + 1, argv + argc)));
}

int tool_cli_fail(const std::string &tool, const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", tool.c_str(), message.c_str());
    return kToolExitFailure;
}

int tool_cli_fail(const CLI::App &app, const std::string &message) { return tool_cli_fail(full_name(app), message); }

std::string tool_cli_about(const std::string &path, const std::string &message) {
    // An empty path is found in any message, so no bare ": " is put in front.
    return message.find(path) != std::string::npos ? message : path + ": " + message;
}
