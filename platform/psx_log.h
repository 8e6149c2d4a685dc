#pragma once
// Plain log lines with a prefix per area, and counters that rate-limit
// messages which can repeat every frame.

#define PSX_LOG_CORE "psxtovrel: "
#define PSX_LOG_NETPLAY "psx_netplay: "
#define PSX_LOG_LOBBY "psx_lobby: "
#define PSX_LOG_SAVESTATE "savestate: "
#define PSX_LOG_VLOX "vlox: "
#define PSX_LOG_KYT "kyt: "
#define PSX_LOG_NET "tovrel-net: "

// Writes prefix + formatted text to stderr; a newline is added when missing.
void psx_log(const char *prefix, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Counts one occurrence in *counter and answers whether it may still be logged:
// the first `limit` occurrences are allowed, the next one logs a single
// "further messages suppressed" line under `prefix`, the rest are dropped.
int psx_log_allow(unsigned *counter, unsigned limit, const char *prefix);

// Logs at most `limit` times from this call site.
#define PSX_LOG_LIMITED(limit, prefix, ...)                                                     \
    do {                                                                                        \
        static unsigned psx_log_site_count_;                                                    \
        if (psx_log_allow(&psx_log_site_count_, (limit), prefix)) psx_log(prefix, __VA_ARGS__); \
    } while (0)
