/*
 * Notes a global count of unsettled row reads as each test starts, and fails the test if the count
 * has moved by its end.
 */
#include "tests/support/row_read_check.h"

#include "runtime/cycles/psx_clock.h"

namespace psx_test {
namespace {

class RowReadCheck : public testing::EmptyTestEventListener {
    uint64_t before_ = 0;

    void OnTestStart(const testing::TestInfo &) override { before_ = g_psx_unsettled_row_reads; }

    void OnTestEnd(const testing::TestInfo &) override {
        if (g_psx_unsettled_row_reads != before_)
            ADD_FAILURE() << g_psx_unsettled_row_reads - before_
                          << " reads of device state found a row behind another (psx_devices_settle missing)";
    }
};

}  // namespace

void install_row_read_check() {
    g_psx_row_read_check = 1;
    // The listener list takes ownership and deletes the listener, so nothing here frees it.
    testing::UnitTest::GetInstance()->listeners().Append(new RowReadCheck);
}

}  // namespace psx_test
