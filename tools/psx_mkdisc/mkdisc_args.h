#pragma once
// psx_mkdisc's command line.
#include "tools/psx_mkdisc/disc_builder.h"
#include "tools/tool_cli/tool_outcome.h"

#include <string>
#include <vector>

// Fills `spec` from the arguments (without the program name). A Help or
// UsageError outcome carries the text to print.
ToolCliParse parse_mkdisc_args(const std::vector<std::string> &args, DiscSpec &spec);
