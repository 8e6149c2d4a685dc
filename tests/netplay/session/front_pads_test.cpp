// The netplay front's pads: what the session sends for the staged local pad,
// how published and rollback rows reach the emulated ports, and the ICE
// signal kinds that cross the lobby.
#include "devices/sio/sio.h"
#include "netplay/transport/vlox_ice_agent.h"
#include "tests/netplay/front_fixture.h"

namespace {

// The wire bytes the session samples for the staged pad.
VLoxInputFrame sampled(const NpState &np) {
    VLoxInputFrame f;
    host_sample_local(9, &f, const_cast<NpState *>(&np));
    return f;
}

TEST(FrontPads, SticksNearTheCentreSnapAndADigitalPadSendsCentredSticks) {
    struct Case {
        uint8_t stick, analog, sent;
    } cases[] = {{105, 1, 128}, {151, 1, 128}, {104, 1, 104}, {152, 1, 152}, {0, 1, 0}, {255, 0, 0x80}, {104, 0, 0x80}};
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.stick) * 10 + k.analog);
        psx_netplay_stage_local(nullptr);
        const PsxNetPad pad{0xFFF7, k.stick, k.stick, k.stick, k.stick, k.analog, 0};
        psx_netplay_stage_local(&pad);  // no session: staged at once
        const VLoxInputFrame f = sampled(g_np);
        EXPECT_EQ(9u, f.tick);
        EXPECT_EQ(8, f.length);
        EXPECT_EQ(1, f.valid);
        const uint8_t want[8] = {0xF7, 0xFF, k.sent, k.sent, k.sent, k.sent, k.analog, 1};
        EXPECT_EQ(0, std::memcmp(want, f.data, 8));
        EXPECT_EQ(0, f.data[8]) << "the rest is zero";
    }
    psx_netplay_stage_local(nullptr);
}

TEST(FrontPads, NothingStagedSendsTheIdlePad) {
    NpState np{};
    const VLoxInputFrame f = sampled(np);
    const uint8_t idle[8] = {0xFF, 0xFF, 128, 128, 128, 128, 1, 1};
    EXPECT_EQ(0, std::memcmp(idle, f.data, 8));
    uint16_t buttons = 0;
    EXPECT_FALSE(psx_netplay_live_pad_buttons(&buttons));
    EXPECT_EQ(0xFFFF, buttons);
    EXPECT_FALSE(psx_netplay_live_pad_buttons(nullptr));
}

TEST(FrontPads, ARunningTickTakesItsFirstStagedPadOnly) {
    FrontMatch m;
    CapturedStderr cap;
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_until_running());
    cap.take();
    ASSERT_TRUE(m.run_to(5));
    const PsxNetPad first{0xFFFE, 128, 128, 128, 128, 1, 1}, second{0xFFFD, 128, 128, 128, 128, 1, 1};
    EXPECT_TRUE(psx_netplay_needs_local_sample());
    psx_netplay_stage_local(&first);
    EXPECT_FALSE(psx_netplay_needs_local_sample());
    psx_netplay_stage_local(&second);
    EXPECT_EQ(0xFE, sampled(g_np).data[0]) << "the tick keeps its first sample";
    uint16_t live = 0;
    EXPECT_TRUE(psx_netplay_live_pad_buttons(&live));
    EXPECT_EQ(0xFFFD, live) << "the live pad follows every sample";
    ASSERT_TRUE(m.admit());
    psx_netplay_finish_frame();
    EXPECT_TRUE(psx_netplay_needs_local_sample());
    psx_netplay_stage_local(&second);
    EXPECT_EQ(0xFD, sampled(g_np).data[0]) << "the next tick takes the next sample";
}

VLoxInputFrame wire(uint16_t buttons, uint16_t length = 8) {
    VLoxInputFrame f{};
    f.length = length;
    f.valid = 1;
    const uint8_t bytes[8] = {uint8_t(buttons), uint8_t(buttons >> 8), 128, 128, 128, 128, 1, 1};
    std::memcpy(f.data, bytes, 8);
    return f;
}

TEST(FrontPads, APublishConnectsThePortsOfItsSeatsAndWritesTheirPads) {
    struct Case {
        int seats, frames, connected;
    } cases[] = {{2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {2, 4, 2}, {4, 1, 2}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.seats * 10 + k.frames);
        sio_netplay_canonicalize_session_pads(2);
        for (int j = 2; j < 4; j++) sio_set_pad_connected(j, 0);
        NpState np{};
        np.seats = k.seats;
        const VLoxInputFrame frames[4] = {wire(0xFFFE), wire(0xFFFD), wire(0xFFFB), wire(0xFFF7)};
        host_publish(3, frames, k.frames, &np);
        for (int j = 0; j < 4; j++) EXPECT_EQ(j < k.connected, sio_get_pad_connected(j) != 0) << j;
        const int written = std::min(k.seats, k.frames);
        for (int j = 0; j < written; j++) EXPECT_EQ(frames[j].data[0] | 0xFF00, sio_get_pad_buttons_slot(j)) << j;
    }
    // A short frame is the idle pad.
    NpState np{};
    np.seats = 2;
    const VLoxInputFrame frames[2] = {wire(0x0000, 7), wire(0xFFFE)};
    host_publish(3, frames, 2, &np);
    EXPECT_EQ(0xFFFF, sio_get_pad_buttons_slot(0));
    host_publish(3, nullptr, 2, &np);  // nothing to publish
}

TEST(FrontPads, TheRollbackRowOfASeatBeyondTheSeatCountWritesNothing) {
    sio_netplay_canonicalize_session_pads(2);
    sio_set_pad_state_slot(3, 0x1234);
    g_np.seats = 2;
    np_rb_apply_frame_slot(3, 10, 0x0000, 0, 0, 1);
    EXPECT_EQ(0x1234, sio_get_pad_buttons_slot(3));
    EXPECT_TRUE(sio_get_pad_connected(0) && sio_get_pad_connected(1)) << "the session's pads kept alive";
    np_rb_apply_frame_slot(1, 10, 0xFFEF, uint8_t(int8_t(-100)), 0, 1);
    EXPECT_EQ(0xFFEF, sio_get_pad_buttons_slot(1));
    uint8_t sticks[4];
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(28, sticks[0]) << "the row's stick offset from the centre";
    g_np.seats = 0;
}

TEST(FrontPads, APeersLocalSignalsArriveAsRemoteOnes) {
    const uint32_t cases[][2] = {{1, 2}, {3, 4}, {2, 2}, {4, 4}, {5, 5}, {6, 6}};
    for (const auto &k : cases) EXPECT_EQ(k[1], np_incoming_signal_kind(k[0])) << k[0];
}

}  // namespace
