#pragma once
// The one object through which the frame loop, the autocapture and the
// diagnostics ask for native compiles. Any slot may be null: callers test it.
struct CodeProvider {
    const char *name;
    int (*configured)();
    int (*request)();
    int (*busy)();
    void (*poll_main)();
};

// Resolves the backend (overlay_backend_resolve) and installs the provider.
void code_provider_init(const char *want, int gcc_toolchain);
// Never null: the autocompile provider even before code_provider_init.
const CodeProvider *code_provider_active();
// Tests: another provider in its place (null puts the autocompile one back).
void code_provider_install(const CodeProvider *provider);
