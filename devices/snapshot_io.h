#pragma once
// Little-endian field writer and bounds-checked reader for device snapshots.
// A device lists its fields once in a template function and runs it with
// either, so the two directions cannot drift apart.
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct SnapWriter {
    uint8_t *p;
    bool ok = true;
    template <class T> void field(T &v) {
        auto u = (std::make_unsigned_t<T>)v;
        for (size_t i = 0; i < sizeof(T); i++) *p++ = (uint8_t)(u >> (8 * i));
    }
    void bytes(uint8_t *v, size_t n) {
        for (size_t i = 0; i < n; i++) *p++ = v[i];
    }
};

struct SnapReader {
    const uint8_t *p;
    const uint8_t *end;
    bool ok = true;
    template <class T> void field(T &v) {
        using U = std::make_unsigned_t<T>;
        if (!ok || (size_t)(end - p) < sizeof(T)) {
            ok = false;
            return;
        }
        U u = 0;
        for (size_t i = 0; i < sizeof(T); i++) u |= (U)((U)*p++ << (8 * i));
        v = (T)u;
    }
    void bytes(uint8_t *v, size_t n) {
        if (!ok || (size_t)(end - p) < n) {
            ok = false;
            return;
        }
        for (size_t i = 0; i < n; i++) v[i] = *p++;
    }
};
