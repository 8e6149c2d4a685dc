// Interrupt controller: raising, the IP2 rule, the VBlank time base and the
// SPU sample event.
#include "disc/cdrom/cdrom.h"
#include "runtime/interrupts/interrupt_check.h"
#include "tests/runtime/device_fixture.h"
#include "tests/runtime/sio_steer.h"
#include "tests/support/diag_rings.h"
#include "tests/support/temp_dir.h"

namespace {

// The tests move the clock with advance() or set it directly, then compare I_STAT, the VBlank tick
// count and the forecasts of the next event. Since forecasts and services must agree, several
// tests step to one cycle before an event and then onto it.
class InterruptsTest : public DeviceTest {
protected:
    // Time passing as cycle accounting reports it.
    void advance(uint64_t n) {
        while (n > 0) {
            // Time is passed on in 32-bit steps of at most 0x40000000 cycles, so a 64-bit span is
            // split instead of cut off. The counter moves before each call, so the services see
            // the new time.
            uint32_t s = n > 0x40000000 ? 0x40000000 : (uint32_t)n;
            psx_cycle_count += s;
            interrupts_advance_cycles(s);
            n -= s;
        }
    }
};

int g_pumps;
void count_pump() { g_pumps++; }

TEST_F(InterruptsTest, RaiseSetsIStatAndCauseIp2FollowsTheMask) {
    // Every pending bit is set except IP2 (0xFB00), so a refresh that wrote more than its own bit
    // would show.
    uint32_t cause = 0x0000FF00 & ~0x400u;
    psx_irq_set_cause_ptr(&cause);
    psx_irq_raise(3, 0x44);
    EXPECT_EQ(i_stat, 0x8u);
    EXPECT_EQ(cause & 0x400, 0u) << "line 3 is masked";
    // Writing I_MASK directly does not touch Cause; IP2 follows only at the refresh. The raised
    // bit stays in I_STAT meanwhile, so unmasking is enough to set it.
    i_mask = 0x8;
    psx_irq_refresh_cause_ip2();
    EXPECT_EQ(cause, 0x0000FF00u) << "IP2 set, other Cause bits untouched";
    ASSERT_EQ(psx_test::device_notes().size(), 1u);
    EXPECT_EQ(psx_test::device_notes()[0].value, 0x44u);
    i_mask = 0;
    psx_irq_refresh_cause_ip2();
    EXPECT_EQ(cause & 0x400, 0u);
}

TEST_F(InterruptsTest, TwoVblanksInsideOneAdvanceGiveTwoTicks) {
    psx_set_midframe_audio_pump(count_pump);
    g_pumps = 0;
    // Two whole periods give two ticks, and the 5 cycles left over count towards the third. I_STAT
    // holds one bit per line, so both ticks show as a single 1.
    advance(2 * kVblankCycles60Hz + 5);
    EXPECT_EQ(g_device_test_vblanks, 2);
    EXPECT_EQ(g_pumps, 2) << "the audio pump runs after every VBlank";
    EXPECT_EQ(i_stat, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), kVblankCycles60Hz - 5);
}

TEST_F(InterruptsTest, VblankPeriodFollows50Hz) {
    vblank_cycles = kVblankCycles50Hz;
    // A full 60 Hz period is not enough for the longer 50 Hz one; the difference between them
    // remains.
    advance(kVblankCycles60Hz);
    EXPECT_EQ(g_device_test_vblanks, 0);
    EXPECT_EQ(interrupts_cycles_to_vblank(), kVblankCycles50Hz - kVblankCycles60Hz);
    i_mask = 1;
    EXPECT_EQ(cycles_to_next_event(), kVblankCycles50Hz - kVblankCycles60Hz);
    advance(kVblankCycles50Hz - kVblankCycles60Hz - 1);
    EXPECT_EQ(g_device_test_vblanks, 0);
    advance(1);
    EXPECT_EQ(g_device_test_vblanks, 1);
}

TEST_F(InterruptsTest, CardTransactionHoldsVblankUntilTenQuietPeriods) {
    sio_steer::card_transaction_pending(sio_get_seq() + 1);  // progress: a sequence the port has not had
    advance(kVblankCycles60Hz);                              // progress seen at this service
    EXPECT_EQ(g_device_test_vblanks, 0);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), kVblankCycles60Hz);
    // The quiet time starts at the service that saw the progress, one period in. Ten more periods
    // end the hold, so 1 + 10 = 11 ticks are raised together and no remainder is left.
    advance(10ull * kVblankCycles60Hz - 1);
    EXPECT_EQ(g_device_test_vblanks, 0) << "quiet for just under ten periods";
    advance(1);
    EXPECT_EQ(g_device_test_vblanks, 11) << "every held period is raised at once";
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(InterruptsTest, NoVblankWhileAHandlerRuns) {
    in_exception = 1;
    advance(kVblankCycles60Hz + 10);
    EXPECT_EQ(g_device_test_vblanks, 0);
    in_exception = 0;
    // No time passes here: the service alone raises the tick that came due while the handler ran.
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_device_test_vblanks, 1);
}

TEST_F(InterruptsTest, NextEventUsesOnlyEnabledLines) {
    sio_steer::countdown(100000);
    i_mask = 0;
    // All ones means that no enabled line has an event ahead.
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    i_mask = 0x80;
    EXPECT_EQ(cycles_to_next_event(), 100000u) << "VBlank ignored with I_MASK bit 0 clear";
    // With both lines enabled the nearer event wins, here the VBlank 50 cycles away.
    i_mask = 0x81;
    advance(kVblankCycles60Hz - 50);
    EXPECT_EQ(cycles_to_next_event(), 50u);
    cdrom_write(0x1F801801, 0x01);  // GetStat: its interrupt rises 5000 cycles later
    i_mask = 0x84;
    EXPECT_EQ(cycles_to_next_event(), 5000u);
    // Timer 2: the mode asks for an interrupt at the target and the target is 30. The mode comes
    // first, since writing it restarts the count at 0.
    timers_write(0x1F801124, 0x10);
    timers_write(0x1F801128, 30);
    i_mask = 0x40;
    EXPECT_EQ(cycles_to_next_event(), 30u);
}

TEST_F(InterruptsTest, SpuSampleEventEvery768CyclesWhileEnabled) {
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu) << "no pump installed";
    psx_set_midframe_audio_pump(count_pump);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu) << "SPU IRQ enable clear";
    spu_write(0x1F801DA4, 0xFFFF);  // IRQ address away from the transfer address
    spu_write(0x1F801DAA, 0x40);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u);
    psx_cycle_count = 100;
    // The events lie on multiples of 768 cycles, so the distance is 768 - 100 = 668.
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 668u);

    g_pumps = 0;
    psx_spu_sample_event_service();
    EXPECT_EQ(g_pumps, 0);
    // Two boundaries (768 and 1536) have passed since the last service, yet the pump runs once:
    // missed events are not made up.
    psx_cycle_count = 1536;
    psx_spu_sample_event_service();
    EXPECT_EQ(g_pumps, 1);
    spu_write(0x1F801DAA, 0);
    psx_spu_sample_event_service();
    EXPECT_EQ(g_pumps, 1);
}

TEST_F(InterruptsTest, SampleEventSwitchOffKeepsTheVblankPump) {
    psx_test::ScopedEnv off("PSX_SPU_SAMPLE_EVENTS", "0");
    // The variable is read at init, so it has to be set before this call.
    interrupts_init();
    psx_set_midframe_audio_pump(count_pump);
    spu_write(0x1F801DA4, 0xFFFF);  // IRQ address away from the transfer address
    spu_write(0x1F801DAA, 0x40);
    g_pumps = 0;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    psx_cycle_count = 768;
    psx_spu_sample_event_service();
    EXPECT_EQ(g_pumps, 0);
    advance(kVblankCycles60Hz);
    EXPECT_EQ(g_pumps, 1);

    psx_test::ScopedEnv on("PSX_SPU_SAMPLE_EVENTS", "01");
    // Any non-zero number switches the events on, even "01". The pump and SPU settings made above
    // survive this init, or the forecast would report no event.
    interrupts_init();
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u - (psx_cycle_count % 768));
}

TEST_F(InterruptsTest, ResyncAfterRestoreKeepsTheRestoredRegisters) {
    i_stat = 0x5;
    i_mask = 0x7;
    interrupts_set_cycles_since_vblank(1234);
    psx_irq_arm_compiled_resume_pc(0x80010000);
    in_exception = 1;
    gpu_vblank_arm_deferred_present();
    // The restored registers and VBlank phase stay, while state tied to the abandoned execution
    // goes: the running handler, the latch of the last check and the owed present. The full init
    // below clears the registers too.
    interrupts_resync_after_restore();
    EXPECT_EQ(i_stat, 0x5u);
    EXPECT_EQ(i_mask, 0x7u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1234u);
    EXPECT_EQ(in_exception, 0u);
    EXPECT_EQ(psx_last_irq_check_pc(), 0u);
    EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull);
    EXPECT_FALSE(gpu_vblank_present_pending()) << "the owed present is dropped";

    interrupts_init();
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

}  // namespace
