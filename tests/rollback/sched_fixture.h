/*
 * Lets a test drive the admission scheduler by setting plain variables and then calling it. SetUp
 * clears the environment switches and the scheduler's remembered state before binding, so a test
 * that wants other switches calls with_env afterwards. Tick positions go into stats through at(),
 * which miss() then passes on. Stderr is captured from SetUp to TearDown, and lines() reads it in
 * between.
 */
#pragma once
// The admission scheduler bound to a scripted clock, delay, prediction window
// and coordinator, with scripted session statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_sched.h"
#include "state/kyt/kyt_sched_internal.h"

struct SchedFixture : ::testing::Test {
    // These are static because the binding takes plain function pointers, which cannot reach a
    // fixture object. They outlive a test, so SetUp sets them again.
    static uint32_t now;
    static uint32_t rtt;
    static bool episode, media, lockstep;
    int32_t delay = 3, prediction = 4, seat = 0, floor_flag = 0;
    VLoxSession *session = nullptr;
    VLoxSessionStats stats{};
    std::string err;

    static uint32_t clock() { return now; }
    static uint32_t rtt_ms() { return rtt; }
    static bool episode_active() { return episode; }
    static bool media_active() { return media; }
    static bool lockstep_no_invent() { return lockstep; }

    // Switch values for this test, then a fresh process's scheduler.
    void with_env(std::initializer_list<std::pair<const char *, const char *>> vars) {
        for (auto [name, value] : vars) setenv(name, value, 1);
        kyt_sched_forget_switches();
    }
    void SetUp() override {
        // TearDown does not unset what with_env has set, so a switch missing from this list would
        // carry over into later tests.
        for (const char *v : {"KYT_RB_ZERO_DELAY", "PSX_RB_ZERO_DELAY", "KYT_RB_TIMESYNC", "KYT_RB_AUTO_DELAY",
                              "KYT_RB_ADAPT_DELAY", "KYT_RB_GAP1_INVENT", "PSX_RB_GAP1_INVENT", "KYT_RB_GAP1_GRACE_MS",
                              "KYT_RB_INVENT_GRACE_MS", "PSX_RB_INVENT_GRACE_MS"})
            unsetenv(v);
        kyt_sched_forget_switches();
        kyt_sched_forget_grace();
        now = 100000;
        rtt = 0;
        episode = media = lockstep = false;
        testing::internal::CaptureStderr();
        bind();
    }
    void TearDown() override {
        kyt_sched_bind(nullptr);
        testing::internal::GetCapturedStderr();
    }
    // The lines written since the last call.
    std::string lines() {
        // Text is appended to err and the whole of err is returned, earlier calls included.
        err += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return err;
    }
    void bind(bool with_rtt = false) {
        KytSchedBinding b{};
        // The binding holds addresses of fixture members, so TearDown must unbind before they go
        // away.
        b.session = &session;
        b.delay = &delay;
        b.prediction = &prediction;
        b.local_seat = &seat;
        b.delay_floor = &floor_flag;
        b.now_ms = clock;
        b.rtt_ms = with_rtt ? rtt_ms : nullptr;
        b.episode_active = episode_active;
        b.media_active = media_active;
        b.lockstep_no_invent = lockstep_no_invent;
        kyt_sched_bind(&b);
    }
    void at(uint32_t sim, uint32_t tip, int32_t lead) {
        stats.sim_tick = sim;
        stats.highest_remote_tick = tip;
        // A negative lead is stored as its unsigned wrap: -1 becomes 0xFFFFFFFF.
        stats.remote_lead = uint32_t(lead);
    }
    int miss(uint32_t wire, const char **reason, int seat_no = 1, int cap = 4) {
        return kyt_sched_on_remote_miss(seat_no, stats.sim_tick, wire, &stats, cap, reason);
    }
};
inline uint32_t SchedFixture::now = 0;
inline uint32_t SchedFixture::rtt = 0;
inline bool SchedFixture::episode = false;
inline bool SchedFixture::media = false;
inline bool SchedFixture::lockstep = false;
