// psx_mkdisc: makes a PlayStation-style test disc (raw Mode 2 cue/bin).
#include "tools/psx_mkdisc/disc_builder.h"
#include "tools/psx_mkdisc/mkdisc_args.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    DiscSpec spec;
    // A code of zero or more ends the run here, as after help or a usage error; a negative one
    // means the spec is ready to build.
    if (int code = tool_cli_report(parse_mkdisc_args(std::vector<std::string>(argv + 1, argv + argc), spec)); code >= 0)
        return code;
    DiscResult result;
    std::string error;
    if (!build_disc(spec, result, error)) return tool_cli_fail("psx_mkdisc", error);
    std::printf("%s\n", result.cue.string().c_str());
    return 0;
}
