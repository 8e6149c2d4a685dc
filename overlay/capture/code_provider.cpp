#include "overlay/capture/code_provider.h"

#include "overlay/autocompile/autocompile.h"
#include "overlay/loader/overlay_backend.h"

namespace {

// Named "gcc" on both tiers: the tier only changes the compile command.
const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};
const CodeProvider *s_active = &s_gcc;

}  // namespace

void code_provider_init(const char *want, int gcc_toolchain) {
    overlay_backend_resolve(want, gcc_toolchain);
    s_active = &s_gcc;
}

const CodeProvider *code_provider_active() { return s_active; }

void code_provider_install(const CodeProvider *provider) { s_active = provider ? provider : &s_gcc; }
