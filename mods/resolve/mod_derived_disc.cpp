// Derived discs: the stock image plus a package's VCDIFF delta, decoded by
// the outside xdelta3 program into R/cache/<plan fingerprint>.bin, checked by
// size and SHA-256 and reused by every later commit of the same plan.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "disc/cdrom/cd_sector.h"
#include "disc/image/iso_reader.h"
#include "mods/runtime/mod_runtime_state.h"
#include "platform/env/psx_env.h"
#include "platform/psx_child_process.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

uint32_t s_decoder_time_limit_ms = 10 * 60 * 1000;  // a whole disc takes seconds; ten minutes is stuck

// The error-code overload reports a failure without throwing, so cleanup paths can call this
// whether or not the file was ever created.
void remove_quietly(const fs::path &path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The environment setting wins. Otherwise the program is expected beside the manager's root
// folder: a root of /a/mods gives /a/xdelta3.
fs::path decoder_program(const RuntimeMods &mods) {
    if (const char *env = psx_env_text(PsxEnv::PSXTOVREL_XDELTA3)) return env;
    return mods.manager.root.parent_path() / "xdelta3";
}

// The delta was made against raw sectors: a CHD is decoded to a raw image first.
bool decode_chd(const fs::path &chd, const fs::path &raw, std::string &error) {
    PS1::ISOReader reader;
    if (!reader.Open(chd.string())) {
        error = "cannot decode stock CHD for the derived disc: " + chd.string();
        return false;
    }
    // From here on a failure can leave a partial raw file behind; the caller removes it.
    FILE *out = fopen(raw.c_str(), "wb");
    if (!out) {
        error = "cannot write " + raw.string();
        return false;
    }
    uint8_t sector[kCdRawSectorBytes];
    bool ok = true;
    for (uint32_t lba = 0; ok && lba < reader.GetSectorCount(); lba++)
        ok = reader.ReadRawSector(lba, sector) && fwrite(sector, 1, kCdRawSectorBytes, out) == kCdRawSectorBytes;
    // fclose stands first so that the file is closed even when ok is already false. It also
    // flushes the last buffered sectors, so a full disk may show up only here.
    ok = fclose(out) == 0 && ok;
    if (!ok) error = "cannot decode stock CHD for the derived disc: " + chd.string();
    return ok;
}

bool enough_space(const fs::path &folder, uint64_t bytes, std::string &error) {
    struct statvfs fs_info {};
    if (statvfs(folder.c_str(), &fs_info) != 0) return true;  // unknown: let the write itself fail
    // f_bavail counts the blocks open to ordinary users in units of f_frsize. Widening before the
    // multiplication keeps the product in 64 bits.
    const uint64_t free_bytes = static_cast<uint64_t>(fs_info.f_bavail) * fs_info.f_frsize;
    if (free_bytes >= bytes) return true;
    error =
        "not enough free space for the derived disc: " + std::to_string(bytes) + " bytes needed in " + folder.string();
    return false;
}

// Runs the decoder; on failure the temporary output is removed by the caller.
bool run_decoder(const fs::path &decoder, const fs::path &source, const fs::path &patch, const fs::path &output,
                 uint64_t output_size, std::string &error) {
    // -d decodes against the source named by -s and -f allows overwriting. -n turns off xdelta3's
    // own checksums; publish hashes the whole output instead.
    const std::vector<std::string> argv = {decoder.string(), "-f",           "-n",           "-d", "-s",
                                           source.string(),  patch.string(), output.string()};
    // The quoted line is for the log alone; the child is started from argv itself.
    std::string line;
    for (const std::string &a : argv) line += (line.empty() ? "" : " ") + quote_windows_argument(a);
    printf("psxtovrel: derived-disc decoder: %s\n", line.c_str());
    PsxChildLimits limits;
    limits.time_limit_ms = s_decoder_time_limit_ms;
    // The file limit lies 1 MiB above the expected size, which leaves keep_going room to notice an
    // oversized output first.
    limits.file_size_limit = output_size + (1u << 20);
    limits.keep_going = [&] {
        std::error_code ec;
        const uintmax_t size = fs::file_size(output, ec);
        // A size that cannot be read counts as fine, because the decoder may not have created its
        // output yet.
        return ec || size <= output_size;
    };
    const PsxChildResult r = psx_run_child(argv, limits);
    if (!r.started) {
        error = "cannot start trusted xdelta3 decoder (error " + std::to_string(r.start_error) + ")";
        return false;
    }
    if (r.timed_out) {
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%g", s_decoder_time_limit_ms / 1000.0);
        error = std::string("trusted xdelta3 decoder did not finish within ") + seconds + " s and was stopped";
        return false;
    }
    if (r.stopped || r.exit_code != 0) {
        // A negative exit code is replaced by 128 plus the signal number, as shells do: signal 9
        // is reported as 137.
        error = r.stopped ? std::string("trusted xdelta3 decoder wrote more than the derived disc's size")
                          : "trusted xdelta3 decoder failed with exit code " +
                                std::to_string(r.exit_code < 0 ? 128 + r.signal : r.exit_code);
        // Only the last line of the decoder's error output is kept. Trailing line ends go first,
        // or the text after the last newline would be empty.
        std::string tail = r.stderr_tail;
        while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
        if (const size_t nl = tail.rfind('\n'); nl != std::string::npos) tail = tail.substr(nl + 1);
        if (!tail.empty()) error += ": " + tail;
        return false;
    }
    return true;
}

// Checks the decoded temporary and moves it to the cache name.
bool publish(const ModResolution::DerivedDisc &d, const fs::path &temp, const fs::path &cache, std::string &error) {
    std::error_code ec;
    if (!fs::is_regular_file(temp, ec) || fs::file_size(temp, ec) != d.output_size || ec) {
        remove_quietly(temp);
        error = d.package_id + ": derived disc has the wrong output size";
        return false;
    }
    std::string hex, hash_error;
    if (!sha256_file(temp, hex, hash_error) || hex != d.output_sha256) {
        remove_quietly(temp);
        // A file that could not be hashed reports the hashing error; a finished hash that differs
        // reports the checksum text.
        error = hex.empty() && !hash_error.empty() ? hash_error : d.package_id + ": derived disc checksum failed";
        return false;
    }
    // Both names are in the same folder, so the rename puts the complete, checked file in place in
    // one step and a half-written file never carries the cache name.
    fs::rename(temp, cache, ec);
    if (ec) {
        // An existing file in the way can make the rename fail, so it is removed and the rename
        // tried once more.
        remove_quietly(cache);
        fs::rename(temp, cache, ec);
        if (ec) {
            remove_quietly(temp);
            error = "cannot publish derived-disc cache: " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace

void mod_runtime_set_decoder_time_limit(uint32_t milliseconds) { s_decoder_time_limit_ms = milliseconds; }

std::string quote_windows_argument(const std::string &argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            // Backslashes are only counted here; the character after them decides whether they
            // must be doubled.
            backslashes++;
            continue;
        }
        // Two backslashes before a quote become 2 * 2 + 1 = 5: four that read back as two, and one
        // that escapes the quote.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes at the end meet the closing quote, so they are doubled to keep it from being
    // escaped.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// True with an empty derived path means the plan needs no derived disc. On failure the path stays
// empty too, and error says why.
bool materialize_derived_disc(RuntimeMods &mods, const ModResolution &plan, fs::path &derived, std::string &error) {
    derived.clear();
    if (plan.derived_discs.empty()) return true;
    const ModResolution::DerivedDisc &d = plan.derived_discs.front();
    // The delta is hashed before the cache is looked at, so a changed patch file fails the call
    // even when a finished disc is cached.
    std::string hex, hash_error;
    if (!sha256_file(d.patch_path, hex, hash_error) || hex != d.patch_sha256) {
        error = d.package_id + ": derived-disc patch checksum failed";
        return false;
    }
    const fs::path folder = mods.manager.root / "cache";
    const fs::path cache = folder / (plan.fingerprint() + ".bin");
    std::error_code ec;
    // publish compares the SHA-256 before a file gets this name, so a hit looks at the size alone
    // and skips hashing a whole disc.
    if (fs::is_regular_file(cache, ec) && fs::file_size(cache, ec) == d.output_size && !ec) {
        derived = cache;
        return true;
    }
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot create derived-disc cache: " + ec.message();
        return false;
    }
    // The decoder is looked for after the cache, so a cached disc can be used without the program.
    const fs::path decoder = decoder_program(mods);
    if (!fs::is_regular_file(decoder, ec)) {
        error = "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string();
        return false;
    }
    fs::path source = raw_image_path(mods.disc_path, error);
    if (source.empty()) return false;
    // The process id keeps two running instances with the same plan from writing to one temporary
    // file.
    const std::string pid = std::to_string(getpid());
    const fs::path temp = folder / (plan.fingerprint() + ".tmp." + pid);
    const fs::path decoded_chd = folder / (plan.fingerprint() + ".src." + pid);
    remove_quietly(temp);
    std::string ext = source.extension().string();
    for (char &c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const bool from_chd = ext == ".chd";
    // A CHD doubles the demand, since the decoded raw image and the output exist side by side. The
    // output size stands in for the raw image's size: 700 MB of output asks for 1400 MB.
    if (!enough_space(folder, d.output_size + (from_chd ? d.output_size : 0), error)) return false;
    if (from_chd) {
        if (!decode_chd(source, decoded_chd, error)) {
            remove_quietly(decoded_chd);
            return false;
        }
        source = decoded_chd;
    }
    printf("psxtovrel: building derived disc for %s...\n", d.package_id.c_str());
    fflush(stdout);
    const bool decoded = run_decoder(decoder, source, d.patch_path, temp, d.output_size, error);
    // The raw image is needed only while the decoder runs, so it goes whether or not decoding
    // worked.
    if (from_chd) remove_quietly(decoded_chd);
    if (!decoded) {
        remove_quietly(temp);
        return false;
    }
    if (!publish(d, temp, cache, error)) return false;
    printf("psxtovrel: cached derived disc %s\n", cache.string().c_str());
    derived = cache;
    return true;
}

}  // namespace PSXTovrelV4
