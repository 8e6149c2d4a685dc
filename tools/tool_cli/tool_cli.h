#pragma once
// The command line of our host tools, one convention for all of them:
//   --help         the usage on stdout, exit 0;
//   a usage error  one line on stderr ("tool: what is wrong (see tool --help)"), exit 2;
//   a failure      one line on stderr ("tool: what failed"), exit 1; a message
//                  names the file it is about once.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tools/tool_cli/tool_outcome.h"

// Parses `args` (without the program name) into `app`'s options.
ToolCliParse tool_cli_parse(CLI::App &app, const std::vector<std::string> &args);

// Parses the process's arguments; prints the usage or the error as the
// convention says. Returns -1 when the tool should go on, else its exit code.
int tool_cli_run(CLI::App &app, int argc, char **argv);

// A usage error found after parsing (options that do not fit together).
ToolCliParse tool_cli_usage_error(const CLI::App &app, const std::string &reason);

// Prints "tool: message" on stderr (the tool named by the app's root).
int tool_cli_fail(const CLI::App &app, const std::string &message);

// A number written with digits only (decimal, or hexadecimal after 0x): CLI11
// alone would read "-1" into an unsigned option as its largest value.
extern const CLI::Validator kToolUnsignedNumber;

// What every option value must be (tool_cli_parse checks it): not empty, and
// not an option ("--out --split" leaves --out without its value).
extern const CLI::Validator kToolValue;
