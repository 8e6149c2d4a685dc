// An 8 MiB state transfer between two sessions on loopback, plain and through
// the link simulator (50 ms, 5% loss on each side's receives). Goal: 0.25 s
// plain, 10 s with the simulator (the load barrier allows 90 s). Also a
// rollback keyframe (3,686,261 bytes) on the rollback match tests' links
// (40 and 100 ms with 20 ms jitter and 5% loss on each side): the match
// waits for it.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netplay/transport/vlox_platform.h"
#include "netplay/transport/vlox_protocol.h"
#include "netplay/transport/vlox_session.h"
#include "netplay/transport/vlox_session_internal.h"

namespace {

void sample(uint32_t, VLoxInputFrame *out, void *) { out->length = 0; }
void publish(uint32_t, const VLoxInputFrame *, int, void *) {}

VLoxSession *make(uint8_t seat) {
    VLoxSessionConfig c{2, seat, 2, 3, 42, kVLoxMagic, 0};
    VLoxSessionCallbacks cb{sample, publish, nullptr, nullptr, nullptr};
    return vlox_session_create(&c, &cb);
}

// The link simulator's settings of a benchmark; latency 0: none.
struct Link {
    const char *latency_ms, *jitter_ms, *loss_pct;
};

void transfer(benchmark::State &state, const Link &link, size_t size) {
    if (link.latency_ms[0] != '0') {
        setenv("VLOX_SIM_LATENCY_MS", link.latency_ms, 1);
        setenv("VLOX_SIM_JITTER_MS", link.jitter_ms, 1);
        setenv("VLOX_SIM_LOSS_PCT", link.loss_pct, 1);
    }
    std::vector<uint8_t> blob(size);
    for (size_t i = 0; i < blob.size(); i++) blob[i] = uint8_t(i * 2654435761u >> 24);
    for (auto _ : state) {
        state.PauseTiming();
        VLoxSession *host = make(0), *guest = make(1);
        vlox_session_start_lan(host, "127.0.0.1:0", "");
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(int(host->transport.socket), reinterpret_cast<sockaddr *>(&a), &len);
        const std::string hub = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        vlox_session_start_lan(guest, "127.0.0.1:0", hub.c_str());
        while (!vlox_session_is_running(host) || !vlox_session_is_running(guest)) {
            vlox_session_pump(host);
            vlox_session_pump(guest);
            vlox_os_sleep_micros(1000);
        }
        state.ResumeTiming();
        vlox_session_state_begin(host, 1, 0, blob.data(), uint32_t(blob.size()));
        while (!vlox_session_state_take_ready(guest, nullptr, nullptr, nullptr, nullptr)) {
            vlox_session_pump(host);
            vlox_session_pump(guest);
            vlox_session_wait_recv(guest, 1);
        }
        state.PauseTiming();
        vlox_session_destroy(host);
        vlox_session_destroy(guest);
        state.ResumeTiming();
    }
    unsetenv("VLOX_SIM_LATENCY_MS");
    unsetenv("VLOX_SIM_JITTER_MS");
    unsetenv("VLOX_SIM_LOSS_PCT");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}

constexpr size_t k8MiB = 8388608, kKeyframe = 3686261;

void BM_StateTransfer8MiB(benchmark::State &state) { transfer(state, {"0", "0", "0"}, k8MiB); }
void BM_StateTransfer8MiBSimulated(benchmark::State &state) { transfer(state, {"50", "0", "5"}, k8MiB); }
void BM_KeyframeTransfer40ms(benchmark::State &state) { transfer(state, {"40", "20", "5"}, kKeyframe); }
void BM_KeyframeTransfer100ms(benchmark::State &state) { transfer(state, {"100", "20", "5"}, kKeyframe); }

BENCHMARK(BM_StateTransfer8MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StateTransfer8MiBSimulated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_KeyframeTransfer40ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_KeyframeTransfer100ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
