#pragma once
// The outcome of a host tool's command line and the one-line messages of the
// convention in tool_cli.h, without the command-line library: a tool part
// that only reports includes this header alone.
#include <string>

constexpr int kToolExitFailure = 1;
constexpr int kToolExitUsage = 2;

enum class ToolCliOutcome { Run, Help, UsageError };

struct ToolCliParse {
    ToolCliOutcome outcome = ToolCliOutcome::Run;
    std::string text;  // the usage (Help) or the one-line reason (UsageError)
};

// Prints the parse's text to its stream; returns the exit code (-1 for Run).
int tool_cli_report(const ToolCliParse &parse);

// Prints "tool: message" on stderr and returns kToolExitFailure.
int tool_cli_fail(const std::string &tool, const std::string &message);

// "path: message", or the message alone when it names the file already.
std::string tool_cli_about(const std::string &path, const std::string &message);
