// The status text of the autocompile module, for the diagnostics: one JSON
// object on one line, keys in a fixed order.
#include <cinttypes>
#include <cstdio>

#include "overlay/autocompile/autocompile_state.h"

int autocompile_status_json(char *buf, int size) {
    // The state is masked with 3 before indexing, so the fourth entry keeps the value 3 within the
    // table.
    static const char *const kStates[4] = {"idle", "running", "done", "idle"};
    char reason[720];
    {
        const char *d = autocompile_degraded_reason();
        const std::string text = d ? d : "";
        json_escape_into(reason, sizeof reason, text.data(), text.size());
    }
    PublishRun run;
    ShardCounts shard;
    bool seen = false;
    char tail[2048];
    tail[0] = 0;
    // Until autocompile_configure has run, the lock is not taken and the counters, counts and tail
    // are reported as zero or empty.
    if (g_ac.lock_init) {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        run = g_ac.run;
        // The copied queue pointers refer to entries that other threads may delete once the lock
        // is released, so they are cleared in the copy at once.
        run.raw = run.ready = PublishFifo{};  // the counters only
        shard = g_ac.shard;
        seen = g_ac.shard_result_seen;
        // The last 900 bytes of output are offered to the escaper. Plain text fits into tail, but
        // bytes that need six characters each fill it after 340 of them (340 * 6 = 2040), and the
        // rest is left out.
        const int n = g_ac.out_len < 900 ? g_ac.out_len : 900;
        json_escape_into(tail, sizeof tail, g_ac.out + g_ac.out_len - n, size_t(n));
    }
    // The difference is printed only when the retry time lies ahead. At now 7000 and until 5000
    // the unsigned subtraction would wrap, so 0 is shown instead.
    const uint64_t now = autocompile_now_ms(), until = g_ac.retry_not_before_ms.load();
    const char *degraded = autocompile_degraded_reason();
    // A result of size or more means that the text was cut and is not complete JSON.
    return snprintf(
        buf, size_t(size),
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%" PRIu64
        ",\"shard_ok\":%u,\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,"
        "\"publish_ready\":%u,\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%" PRIu64 ",\"publish_prepare_max_us\":%" PRIu64
        ",\"publish_prepare_last_us\":%" PRIu64 ",\"output_tail\":\"%s\"}",
        degraded ? 1 : 0, reason, autocompile_configured(), kStates[g_ac.state.load() & 3], g_ac.runs.load(),
        g_ac.fails.load(), g_ac.rescans.load(), g_ac.exit_code.load(), g_ac.consecutive_fails.load(),
        until > now ? until - now : 0, shard.ok, shard.failed, shard.skipped, g_ac.shard_fail_total.load(),
        seen ? 1 : 0, run.ready_count, run.ready_highwater, run.preparing, run.prepare_count, run.prepare_fail,
        run.prepare_retry, run.prepare_giveup, run.prepare_total_us, run.prepare_max_us, run.prepare_last_us, tail);
}
