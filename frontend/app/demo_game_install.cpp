// Built into psxtovrel when this build is the demo game's program (the
// default generated folder with the guest toolchain): the demo's translation
// replaces the empty game table before main, so its code runs natively.
namespace tr_demo {
void psx_translated_install();
}

namespace {

struct DemoGameRegistration {
    DemoGameRegistration() { tr_demo::psx_translated_install(); }
} s_demo_game_registration;  // after the generated folder's empty table (it runs first)

}  // namespace
