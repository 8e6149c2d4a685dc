// The debug server's overlay loader, capture and autocompile rows: the core's
// command table holds them, and start-up fills them from here.
#include "overlay/diag/overlay_debug_commands.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_paths.h"
#include "diagnostics/server/debug_server.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/autocompile/autocompile_protocol.h"
#include "overlay/capture/code_provider.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/diag/overlay_diag.h"
#include "overlay/diag/overlay_fp_log.h"
#include "overlay/loader/overlay_dispatch.h"
#include "overlay/loader/overlay_irq_policy.h"
#include "overlay/loader/overlay_lazy_load.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_shadow.h"
#include "overlay/loader/overlay_warmup.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/interrupts/interrupt_check.h"

namespace {

using ull = unsigned long long;

// The error text goes into the JSON as it stands, so callers must pass words that need no
// escaping. cmd_fp_dump, whose error text comes from elsewhere, escapes it and builds its own
// reply.
void send_error(int32_t id, const char *error) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, error);
}

void send_ok(int32_t id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id); }

// An address key as hexadecimal text (a bare number counts as decimal).
bool read_addr(const char *line, const char *key, uint32_t *out) {
    char text[40];
    // On a missing key the output is left untouched, so the caller's earlier value survives and
    // only the return value tells whether the request named an address.
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = json_hex_text(text);
    return true;
}

// {"id":..,"ok":true,"<key>":<the getter's JSON>} built on the heap (error
// "oom" when it cannot be had; a getter that wrote nothing answers null).
void send_dump(int32_t id, const char *key, int size, int (*get)(char *, int)) {
    // The getter receives the buffer and its full size and returns the length written. It is a
    // plain function pointer without a context argument, so a getter that needs a parameter must
    // take it from a static, as candidates_at and lazy_at do.
    char *text = (char *)std::malloc(size_t(size));
    if (!text) return send_error(id, "oom");
    const int len = get(text, size);
    // The text is spliced in without quotes, so the getter must write one complete JSON value. A
    // length of zero or less never reads the uninitialised buffer.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}\n", id, key, len > 0 ? text : "null");
    std::free(text);
}

void cmd_rescan(int32_t id, const char *) {
    overlay_loader_rescan();
    send_ok(id);
}

// The capture is written out before the count is read, so capture_entries is the number held after
// the write.
void cmd_capture_dump(int32_t id, const char *) {
    overlay_capture_write_json();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%u}\n", id, overlay_capture_count());
}

// A request with addr arms the probe and thereby clears its results, so that reply shows a count
// of zero unless a lookup slips in between. A later request without addr reads what has been
// gathered and leaves the probe armed.
void cmd_cps_probe(int32_t id, const char *line) {
    uint32_t pc = 0;
    if (read_addr(line, "addr", &pc)) overlay_loader_cps_probe_set(pc);
    uint32_t address = 0, found = 0;
    uint64_t hits = 0;
    int32_t range_result = 0, ranges = 0, matched = 0, outcome = 0, in_range = 0;
    // The getter's order differs from the reply's: in_range comes last here but is printed before
    // matched. The value sent as ci is the candidate index handed to the probe, negative when the
    // lookup chose none.
    overlay_loader_cps_probe_get(&address, &hits, &found, &range_result, &ranges, &matched, &outcome, &in_range);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
        "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
        id, address, (ull)hits, found, range_result, ranges, in_range, matched, outcome);
}

void cmd_native_block(int32_t id, const char *line) {
    // Clearing comes before adding, so one request with both clear and addr leaves a list holding
    // just the new address. With neither key the command only reports.
    if (json_get_int(line, "clear", 0)) overlay_loader_native_block_clear();
    uint32_t addr = 0;
    if (read_addr(line, "addr", &addr)) overlay_loader_native_block_add(addr);
    uint32_t list[OVERLAY_BLOCK_CAP];
    const int count = overlay_loader_native_block_list(list, OVERLAY_BLOCK_CAP);
    char text[1200];
    int len = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id,
                            count, (ull)overlay_loader_native_block_hits());
    // An entry takes at most 13 characters: a comma, two quotes and ten for the address. Stopping
    // 24 short of the end means none is cut in half: from the highest allowed length, 1175, one
    // more entry reaches 1188. The array stays open here and the final send closes it.
    for (int i = 0; i < count && i < OVERLAY_BLOCK_CAP && len < (int)sizeof text - 24; ++i)
        len += std::snprintf(text + len, sizeof text - size_t(len), "%s\"0x%08X\"", i ? "," : "", list[i]);
    debug_server_send_fmt("%s]}\n", text);
}

// The reply carries what the setter returns, not the value asked for, so a client should read
// native_exec to learn the result.
void send_native_exec(int32_t id, int on) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}\n", id, overlay_loader_set_native_exec(on));
}
void cmd_native_on(int32_t id, const char *) { send_native_exec(id, 1); }
void cmd_native_off(int32_t id, const char *) { send_native_exec(id, 0); }

// The ring dump gets a 2 MiB buffer, far too large for a local array, which is why it goes through
// send_dump and its heap block.
void cmd_native_ring(int32_t id, const char *) {
    send_dump(id, "ring", 2 * 1024 * 1024, overlay_loader_dump_native_ring);
}

void cmd_event_granularity(int32_t id, const char *line) {
    char mode[32];
    if (!json_get_str(line, "mode", mode, sizeof mode))
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}", id);
    // Only the exact word "conservative" turns the flag on; other text, including a different
    // letter case, selects normal. The reply is built from the flag, so it shows the mode that
    // took effect.
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                          g_event_step_conservative ? "conservative" : "normal");
}

// The second argument is 0 here, a value cmd_irq_ratelimit cannot send because it raises its n to
// at least 1. The two commands thus stay distinct for the loader.
void cmd_irq_suppress_on(int32_t id, const char *) {
    overlay_loader_set_irq_suppress(1, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void cmd_irq_ratelimit(int32_t id, const char *line) {
    int32_t n = json_get_int(line, "n", 1);
    // Zero and negative values become 1 before the cast to unsigned. Without this, -1 would turn
    // into 4294967295. The reply shows the adjusted n.
    if (n <= 0) n = 1;
    overlay_loader_set_irq_suppress(1, uint32_t(n));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void cmd_irq_suppress_off(int32_t id, const char *) {
    uint64_t suppressed = 0;
    // The total is read before suppression is switched off, so was_suppressed describes the period
    // that is ending whatever the setter does to the counter. The two null arguments are outputs
    // this reply does not need.
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    overlay_loader_set_irq_suppress(0, 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id, (ull)suppressed);
}

// As with native_exec, diff_mode in the reply is the setter's return value rather than the
// requested one.
void send_diff(int32_t id, int on) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}\n", id, overlay_loader_set_diff_mode(on));
}
void cmd_diff_on(int32_t id, const char *) { send_diff(id, 1); }
void cmd_diff_off(int32_t id, const char *) { send_diff(id, 0); }

void cmd_shadow_dump(int32_t id, const char *) { send_dump(id, "shadow", 256 * 1024, overlay_loader_dump_shadow); }
void cmd_shadow_detail(int32_t id, const char *) {
    send_dump(id, "detail", 8 * 1024, overlay_loader_dump_shadow_detail);
}

// The file goes to the working folder under one file name, as every file a
// debug command writes.
void cmd_fp_dump(int32_t id, const char *line) {
    char name[512];
    // Without a path key the dump takes a default name. Either way the name passes through
    // debug_output_path, which yields the final path or an error text.
    if (!json_get_str(line, "path", name, sizeof name)) std::snprintf(name, sizeof name, "overlay_fp.json");
    std::string path, error;
    // A failed path lookup and a failed write both end as a negative count with their reason in
    // the same error string, so one branch below answers for both. Zero entries counts as success.
    const int entries = debug_output_path(name, DebugOutputFolder::Working, &path, &error)
                            ? overlay_loader_write_fp_path(path.c_str(), &error)
                            : -1;
    char escaped[kJsonEscapeSize];
    if (entries < 0) {
        json_escape_string(escaped, error.c_str());
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, escaped);
    }
    // The path is escaped because a backslash or quote in it would end or corrupt the JSON string.
    // The buffer is shared with the error branch, which has already returned.
    json_escape_string(escaped, path.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

// The candidates getter the request picks, with its pc.
uint32_t s_candidates_pc;
// Adapts a getter that needs a pc to the two-argument form send_dump accepts. The pc must be
// stored in s_candidates_pc before send_dump runs; lazy_at relies on the same static.
int candidates_at(char *buf, int size) { return overlay_loader_dump_candidates_at(s_candidates_pc, buf, size); }
int lazy_at(char *buf, int size) { return overlay_loader_dump_lazy_at(s_candidates_pc, buf, size); }

void cmd_candidates(int32_t id, const char *line) {
    // When pc is absent the static keeps the pc of an earlier request, so has_pc must decide the
    // getter; testing the static for zero would not do.
    const bool has_pc = read_addr(line, "pc", &s_candidates_pc);
    const bool lazy = json_get_int(line, "lazy", 0) != 0;
    // The lazy key matters only together with a pc. For example, lazy 1 without pc still gives the
    // full candidates dump.
    send_dump(id, "candidates", 65536, !has_pc ? overlay_loader_dump_candidates : lazy ? lazy_at : candidates_at);
}

// The reply grows in one buffer in three steps: the status fields, an optional list of checked
// regions, then the counters with the closing brace. Until that last step the text is not valid
// JSON, so nothing may return or send in between.
void cmd_loader_status(int32_t id, const char *) {
    int active = 0, checked = 0, copied = 0, found = 0;
    uint64_t valid = 0;
    char root[384], game[64];
    // Eight slots limit the region list. regions_checked still reports the full number, so 12
    // checked regions give regions_checked 12 and a list of 8.
    uint32_t regions[8], last_crc = 0;
    overlay_loader_get_status(&active, &valid, &checked, root, sizeof root, game, sizeof game, regions, 8, &copied,
                              &last_crc, &found);
    char dir[768], id_text[160], msg[512];
    json_escape_into(dir, sizeof dir, root, std::strlen(root));
    json_escape_into(id_text, sizeof id_text, game, std::strlen(game));
    const char *last = overlay_loader_last_msg();
    json_escape_into(msg, sizeof msg, last, std::strlen(last));
    char text[4096];
    // len serves as the write offset for the later steps, so text must hold this whole part. The
    // three escaped strings have buffers of 768, 160 and 512 bytes, 1440 together out of 4096.
    int len = std::snprintf(text, sizeof text,
                            "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%llu,\"regions_checked\":%d,"
                            "\"last_crc\":\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\","
                            "\"last_msg\":\"%s\"",
                            id, active, (ull)valid, checked, last_crc, found, dir, id_text, msg);
    // The checked key is left out altogether when no region was copied, so clients must accept its
    // absence.
    if (copied > 0) {
        len += std::snprintf(text + len, sizeof text - size_t(len), ",\"checked\":[");
        for (int i = 0; i < copied; ++i)
            len += std::snprintf(text + len, sizeof text - size_t(len), "%s\"0x%08X\"", i ? "," : "", regions[i]);
        len += std::snprintf(text + len, sizeof text - size_t(len), "]");
    }
    uint64_t dlls = 0, invalidations = 0, no_manifest = 0, native = 0, interpreted = 0, stale = 0, revalidations = 0;
    uint32_t write_pc = 0, write_addr = 0, write_size = 0;
    // The null argument skips the getter's second copy of the library count, which the first
    // output already provides.
    overlay_loader_get_counters(&dlls, &invalidations, &no_manifest, &native, &interpreted, &stale, &write_pc,
                                &write_addr, &write_size, nullptr, &revalidations);
    uint64_t r0_valid = 0, selfmod = 0, candidates = 0, rehashes = 0, misses = 0;
    uint32_t crc = 0;
    overlay_loader_get_reload_debug(&r0_valid, &selfmod, &candidates, nullptr, &crc, &rehashes, &misses, nullptr);
    uint64_t defer = 0, need = 0, none = 0, sr = 0, cooldown = 0, nested = 0;
    psx_interrupt_delivery_diag(&defer, &need, &none, &sr, &cooldown, &nested);
    // Several keys share a source. The loaded library count fills regions, loads and r0_fn_hi, the
    // candidate count fills r0_fn_lo, the self-modification blocks fill r0_writes_since_invalid,
    // and one CRC fills both r0_crc_live and last_reval_crc. Arguments must follow the format's
    // order and width exactly.
    std::snprintf(text + len, sizeof text - size_t(len),
                  ",\"regions\":%llu,\"loads\":%llu,\"invalidations\":%llu,\"revalidations\":%llu,"
                  "\"unregistered_funcs\":%llu,\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,"
                  "\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\","
                  "\"last_write_size\":%u,\"r0_valid\":%llu,\"r0_writes_since_invalid\":%llu,\"r0_fn_lo\":%llu,"
                  "\"r0_fn_hi\":%llu,\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%llu,\"reval_crc_miss\":%llu,"
                  "\"last_reval_crc\":\"0x%08X\",\"gen_fastpath\":%llu,\"range_links\":%u,\"range_index_overflow\":%d,"
                  "\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,"
                  "\"pair_aliases\":%llu,\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,"
                  "\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,"
                  "\"image_warm_loaded\":%d,\"image_warm_pending\":%d}\n",
                  (ull)dlls, (ull)dlls, (ull)invalidations, (ull)revalidations, (ull)no_manifest, (ull)native,
                  (ull)interpreted, (ull)stale, write_pc, write_addr, write_size, (ull)r0_valid, (ull)selfmod,
                  (ull)candidates, (ull)dlls, crc, (ull)rehashes, (ull)misses, crc, (ull)overlay_loader_gen_fastpath(),
                  overlay_loader_range_link_count(), overlay_loader_range_index_overflow(),
                  overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
                  (ull)overlay_loader_candidate_overflow(), (ull)overlay_loader_pair_aliases(), (ull)defer, (ull)need,
                  (ull)none, (ull)sr, (ull)cooldown, (ull)nested, g_overlay_image_warm_loaded.load(),
                  g_overlay_image_warm_pending.load());
    debug_server_send_line(text);
}

void cmd_autocompile_run(int32_t id, const char *) {
    const CodeProvider *p = code_provider_active();
    // A provider may lack a request function, which gives started 0, or a name, which gives an
    // empty backend. The provider itself is used unchecked, so code_provider_active must return
    // one.
    const int started = p->request ? p->request() : 0;
    char name[128];
    json_escape_into(name, sizeof name, p->name ? p->name : "", p->name ? std::strlen(p->name) : 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started, name);
}

void cmd_autocompile_status(int32_t id, const char *) {
    uint32_t enabled = 0, triggers = 0;
    uint64_t pressure = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    int32_t backoff = 0, futile = 0;
    overlay_autocapture_get_futility(&backoff, &futile);
    int32_t store = 0, write_state = 0, job_pending = 0, job_attempts = 0, req_pending = 0, req_attempts = 0;
    overlay_autocapture_get_gates(&store, &write_state, &job_pending, &job_attempts, &req_pending, &req_attempts);
    // Read once, so that wedged and ms_since_sample in the reply rest on the same figure.
    const uint64_t since = overlay_autocapture_ms_since_sample();
    char compile[4096];
    // The compile status is spliced in unquoted, so an empty object stands in when there is none
    // and the reply stays valid JSON.
    if (autocompile_status_json(compile, sizeof compile) <= 0) std::strcpy(compile, "{}");
    // wedged needs autocapture enabled and more than 30 seconds since the last sample: 30000 ms
    // still gives 0, 30001 gives 1. The value named store is sent as capture_active.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%u,\"triggers\":%u,\"last_pressure\":%llu,\"futile_skips\":%d,"
        "\"backoff_mult\":%d,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%d,\"provider_pending\":%d,\"provider_attempts\":%d},\"compile\":%s}\n",
        id, enabled, triggers, (ull)pressure, futile, backoff, (ull)overlay_autocapture_last_insns_delta(),
        enabled && since > 30000 ? 1 : 0, overlay_autocapture_gate_name(), (ull)since, store, write_state, job_pending,
        job_attempts, req_pending, req_attempts, compile);
}

}  // namespace

// The handlers have internal linkage, so this table is their only way out to the server: a new
// command needs a row here. Clients send these names, so renaming one breaks them.
void overlay_debug_commands_register() {
    static const struct {
        const char *name;
        DebugCommandHandler handler;
    } kRows[] = {
        {"overlay_rescan", cmd_rescan},
        {"overlay_capture_dump", cmd_capture_dump},
        {"overlay_cps_probe", cmd_cps_probe},
        {"overlay_native_block", cmd_native_block},
        {"overlay_native_on", cmd_native_on},
        {"overlay_native_off", cmd_native_off},
        {"overlay_native_ring", cmd_native_ring},
        {"overlay_native_event_granularity", cmd_event_granularity},
        {"overlay_irq_suppress_on", cmd_irq_suppress_on},
        {"overlay_irq_ratelimit", cmd_irq_ratelimit},
        {"overlay_irq_suppress_off", cmd_irq_suppress_off},
        {"overlay_diff_on", cmd_diff_on},
        {"overlay_diff_off", cmd_diff_off},
        {"overlay_shadow_dump", cmd_shadow_dump},
        {"overlay_shadow_detail", cmd_shadow_detail},
        {"overlay_fp_dump", cmd_fp_dump},
        {"overlay_candidates", cmd_candidates},
        {"overlay_loader_status", cmd_loader_status},
        {"autocompile_run", cmd_autocompile_run},
        {"autocompile_status", cmd_autocompile_status},
    };
    for (const auto &row : kRows) debug_server_register(row.name, row.handler);
}
