// An 8 MiB state transfer between two sessions on loopback, plain and through
// the link simulator (50 ms, 5% loss on each side's receives). Goal: 0.25 s
// plain, 10 s with the simulator (the load barrier allows 90 s).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netplay/vlox_platform.h"
#include "netplay/vlox_protocol.h"
#include "netplay/vlox_session.h"
#include "netplay/vlox_session_internal.h"

namespace {

void sample(uint32_t, VLoxInputFrame *out, void *) { out->length = 0; }
void publish(uint32_t, const VLoxInputFrame *, int, void *) {}

VLoxSession *make(uint8_t seat) {
    VLoxSessionConfig c{2, seat, 2, 3, 42, kVLoxMagic, 0};
    VLoxSessionCallbacks cb{sample, publish, nullptr, nullptr, nullptr};
    return vlox_session_create(&c, &cb);
}

void transfer(benchmark::State &state, bool simulated) {
    if (simulated) {
        setenv("VLOX_SIM_LATENCY_MS", "50", 1);
        setenv("VLOX_SIM_LOSS_PCT", "5", 1);
    }
    std::vector<uint8_t> blob(8388608);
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
    unsetenv("VLOX_SIM_LOSS_PCT");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}

void BM_StateTransfer8MiB(benchmark::State &state) { transfer(state, false); }
void BM_StateTransfer8MiBSimulated(benchmark::State &state) { transfer(state, true); }

BENCHMARK(BM_StateTransfer8MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StateTransfer8MiBSimulated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
