// Layout auto-detection: game.toml may leave the load address, entry point,
// text size and stack to the executable's PS-X EXE header.
#include "config/game/game_tables.h"
#include "disc/image/ps1_exe_parser.h"

namespace PSXTovrelV4 {

bool read_exe_header_layout(const std::filesystem::path &exe_path, ExeHeaderLayout &out) {
    std::string error;  // a failed parse only means "no header"
    const std::optional<PSXTovrel::PS1Executable> exe = PSXTovrel::PS1ExeParser::parse_file(exe_path, error);
    if (!exe) return false;
    const PSXTovrel::PS1ExeHeader &h = exe->header;
    out.entry = h.pc0;
    out.load_address = h.t_addr;
    out.text_size = (h.t_size + 0xFFFu) & ~0xFFFu;
    // The stack value is the first reserved word (0x38), not s_addr (0x30).
    out.stack = h.reserved[0];
    return true;
}

}  // namespace PSXTovrelV4
