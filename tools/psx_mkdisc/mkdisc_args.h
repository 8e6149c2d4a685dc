#pragma once
// psx_mkdisc's command line.
#include "tools/psx_mkdisc/disc_builder.h"

#include <string>
#include <vector>

// Fills `spec` from the arguments (without the program name). On failure
// returns false with a one-line reason in `error` (empty: show the usage).
bool parse_mkdisc_args(const std::vector<std::string> &args, DiscSpec &spec, std::string &error);
