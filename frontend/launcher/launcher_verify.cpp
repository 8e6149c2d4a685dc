// The launcher's three checks: the disc (identity, serial, CRC and netplay
// requirements), the BIOS (size, CRC and whether this build was translated
// from it) and a memory card's block use.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "devices/sio/memcard.h"
#include "disc/hash/crc32.h"
#include "disc/identity/disc_identity.h"
#include "frontend/boot/bios_resolve.h"
#include "frontend/boot/disc_launch.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/settings/frontend_config.h"
#include "netplay/lobby/psx_lobby_disc.h"
#include "runtime/psx_bios_backend.h"

namespace fs = std::filesystem;

namespace {

// SCPH-1001, the validated retail dump.
constexpr std::streamoff kRetailSize = 524288;
constexpr uint32_t kRetailCrc = 0x37157331;

template <size_t N>
void put(char (&field)[N], const std::string &text) {
    // The text goes through "%s", so a percent sign in a path or message is not read as a format.
    // Text longer than the field is cut to N - 1 characters and still ends in a zero.
    snprintf(field, N, "%s", text.c_str());
}

template <size_t N, typename... Args>
void putf(char (&field)[N], const char *format, Args... args) {
    snprintf(field, N, format, args...);
}

// Maps the identity to the launcher's status, worst first: 3 for a disc that did not open, has no
// ISO or has the wrong serial, 2 for a CRC mismatch or unmet netplay requirements, 1 for a good
// disc. A disc with both a wrong serial and a wrong CRC therefore gives 3. A serial or CRC that
// was not checked does not count against the disc.
int disc_status(const PSXTovrelV4::DiscIdentity &id) {
    if (!id.opened || !id.iso_found || (id.serial_checked && !id.serial_match)) return 3;
    if (id.crc_checked && id.crc_computed && !id.crc_match) return 2;
    if (g_lnch_netplay_available) return id.netplay_ok ? 1 : 2;
    return 1;
}

void fill_disc(const char *path, TovrelLauncherCDiscVerify *out) {
    const std::string expected = expected_serial_for_disc(path, g_lnch_expected_serial);
    const PSXTovrelV4::NetplayDiscExpect expect = netplay_expect_for_disc(path);
    const PSXTovrelV4::DiscIdentity id =
        PSXTovrelV4::identify_disc(path, expected, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc,
                                   g_lnch_netplay_available ? &expect : nullptr);
    // An unread serial is replaced by the expected one, so a filled field does not show that the
    // disc was read; header_readable does.
    put(out->serial, id.serial.empty() ? expected : id.serial);
    put(out->region, id.region);
    out->header_readable = id.iso_found ? 1 : 0;
    if (g_lnch_netplay_available) {
        out->track_count = id.track_count;
        out->netplay_ok = id.netplay_ok ? 1 : 0;
        put(out->toc_fingerprint, id.toc_fingerprint);
        put(out->message, id.netplay_message);
        g_session_disc_fp = id.toc_fingerprint;
        // Stricter than out->netplay_ok: the session also needs a fingerprint that is not empty.
        g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty();
        psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
    } else {
        out->netplay_ok = 1;
        g_session_disc_fp.clear();
        g_session_netplay_disc_ok = false;
    }
    out->status = disc_status(id);
}

// The empty path: the BIOS that comes with the build, if any may be used.
void bios_without_path(TovrelLauncherCBiosVerify *out) {
    // Both accepted cases need OpenBIOS to be allowed; with neither, ok stays at the 0 set by
    // qe_bios_verify and the player has to pick a file.
    if (s_openbios_allowed && psx_bios_bundled()) {
        out->ok = 1;
        put(out->message, "Using bundled OpenBIOS.");
    } else if (s_openbios_allowed && psx_bios_registry_count == 0) {
        out->ok = 1;
        put(out->message,
            "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001). Play uses "
            "build-release/ after rebuild.");
    } else {
        put(out->message, "PlayStation BIOS required (SCPH1001.BIN).");
    }
}

void check_bios_file(const char *path, TovrelLauncherCBiosVerify *out) {
    fs::path file = resolve_bios_path(path, g_lnch_argv0 ? g_lnch_argv0 : "");
    if (file.empty()) file = path;
    std::error_code ec;
    std::ifstream in;
    // Only a regular file: a FIFO would block, a folder reports no real size.
    if (fs::is_regular_file(file, ec)) in.open(file, std::ios::binary | std::ios::ate);
    if (!in.is_open()) {
        put(out->message, "BIOS file not found.");
        return;
    }
    // The file was opened at its end, so the position is its size. A failed tellg gives -1, which
    // the size test also turns away.
    const std::streamoff size = in.tellg();
    if (size != kRetailSize) {
        putf(out->message, "BIOS must be exactly 512 KiB (got %lld). Use SCPH1001.BIN.", static_cast<long long>(size));
        return;
    }
    std::vector<char> bytes(static_cast<size_t>(kRetailSize));
    in.seekg(0);
    if (!in || !in.read(bytes.data(), kRetailSize)) {
        put(out->message, "Failed to read BIOS file.");
        return;
    }
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    if (crc == kRetailCrc) {
        put(out->message, "SCPH1001.BIN (CRC OK).");
    } else {
        // Another CRC is a warning and no refusal: a 512 KiB dump with a different CRC still gets
        // ok = 1 below when the build has a backend for it.
        out->not_validated_dump = 1;
        putf(out->message, "CRC32 %08X (validated dump is SCPH1001 CRC32 37157331).", crc);
    }
    if (psx_bios_registry_count == 0 || bios_backend_for_file(file)) {
        out->ok = 1;
        return;
    }
    // ok stays 0 and this message replaces the CRC line, while not_validated_dump keeps its value.
    out->needs_rebuild = 1;
    put(out->message,
        "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
}

}  // namespace

// Returns 1 whenever out was filled, even for a bad disc; the verdict is in out->status. 0 means
// unusable arguments.
int qe_disc_verify(const char *path, TovrelLauncherCDiscVerify *out) {
    if (!path || !path[0] || !out) return 0;
    *out = {};
    try {
        fill_disc(path, out);
    } catch (const std::exception &e) {
        out->status = 3;
        putf(out->message, "Disc check failed: %s", e.what());
    } catch (...) {
        out->status = 3;
        put(out->message, "Disc check failed.");
    }
    return 1;
}

int qe_bios_verify(const char *path, TovrelLauncherCBiosVerify *out) {
    // Unlike the other two checks, a null or empty path is valid here and asks for the BIOS that
    // comes with the build.
    if (!out) return 0;
    *out = {};
    try {
        if (!path || !path[0])
            bios_without_path(out);
        else
            check_bios_file(path, out);
    } catch (const std::exception &e) {
        *out = {};
        putf(out->message, "BIOS check failed: %s", e.what());
    } catch (...) {
        *out = {};
        put(out->message, "BIOS check failed.");
    }
    return 1;
}

int qe_memcard_inspect(const char *path, TovrelLauncherCMemcard *out) {
    if (!path || !path[0] || !out) return 0;
    *out = {};
    MemcardSummary summary{};
    memcard_summary_path(path, &summary);
    out->formatted = summary.formatted;
    out->used_blocks = summary.used;
    // The length comes from the destination, so summary.used_flags must hold at least as many
    // bytes as out->block_used.
    std::memcpy(out->block_used, summary.used_flags, sizeof out->block_used);
    return 1;
}
