// Stand-in for the translated BIOS: one built-in BIOS backend with empty
// tables and a zero kernel window. A generated folder made by psx-translate
// uses this file for its BIOS; a real generated folder replaces it.
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_dispatch_tables.h"

namespace {

const PsxBiosImage OpenBIOS_psx_bios_image = {
    0, 0, 0,  // kernel window [0, 0) at ROM offset 0: kernel bless disabled
    0,        // no shell anchor: there is no translated shell
    0,        // no event-callback anchor
    0x80000,  // ROM size
    0,        // identity hash
    "0000000000000000000000000000000000000000000000000000000000000000",
    "OPENBIOS",
    1,  // built in
};

void OpenBIOS_psx_dispatch(CPUState *ctx, uint32_t address) { psx_dispatch_impl(ctx, address, 0); }

void OpenBIOS_psx_dispatch_call(CPUState *ctx, uint32_t address, uint32_t expected_return) {
    psx_dispatch_impl(ctx, address, expected_return);
}

const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_psx_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0,
};

// Mark the contract and hand over the (empty) BIOS table before main runs.
struct StandinRegistration {
    StandinRegistration() {
        psx_cps_mark_bios_ctor();
        psx_dispatch_set_bios_table(nullptr, 0);
        psx_bios_register_backend(&OpenBIOS_psx_bios_backend);
    }
} s_standin_registration;

}  // namespace
