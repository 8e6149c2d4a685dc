#pragma once
// The device state codec. Each device lists its snapshot fields once, in
// record order, in a template function; four visitors run that list:
//   SnapMeasure  counts the record's bytes,
//   SnapWriter   stores each field little-endian at its byte width,
//   SnapReader   loads a record (bounds-checked) into a scratch copy,
//   SnapDumper   prints " name value" pairs for comparisons and dumps,
//   SnapVerifier compares the fields against a record and names the first
//                that differs (a digest check that says where).
// A reader entry point loads into scratch, validates the scratch copy and
// only then commits it, so a refused record leaves the device untouched.
//
// Field list calls:
//   v.field("name", x)           integer of 1, 2, 4 or 8 bytes (bools as 1 byte)
//   v.field("name", i, x)        element i of an array ("name<i>" in dumps)
//   v.bytes("name", p, n)        n raw bytes (dumped as their count only)
//   v.hidden("name", x)          stored like field() but left out of dumps
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

template <class T>
using SnapUnsigned = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>>;

struct SnapMeasure {
    size_t pos = 0;
    bool ok = true;
    template <class T>
    void field(const char *, T &) {
        pos += sizeof(T);
    }
    template <class T>
    void field(const char *, int, T &) {
        pos += sizeof(T);
    }
    template <class T>
    void hidden(const char *, T &) {
        pos += sizeof(T);
    }
    void bytes(const char *, void *, size_t n) { pos += n; }
};

struct SnapWriter {
    uint8_t *p;
    bool ok = true;
    template <class T>
    void field(const char *, T &v) {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
        auto u = (SnapUnsigned<T>)v;
        // Built apart and stored at once: a byte store through p could
        // otherwise change p itself, and each byte would reload it.
        uint8_t b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); i++) b[i] = (uint8_t)(u >> (8 * i));
        std::memcpy(p, b, sizeof b);
        p += sizeof b;
    }
    template <class T>
    void field(const char *name, int, T &v) {
        field(name, v);
    }
    template <class T>
    void hidden(const char *name, T &v) {
        field(name, v);
    }
    void bytes(const char *, void *v, size_t n) {
        if (n) std::memcpy(p, v, n);
        p += n;
    }
};

struct SnapReader {
    const uint8_t *p;
    const uint8_t *end;
    bool ok = true;
    template <class T>
    void field(const char *, T &v) {
        using U = SnapUnsigned<T>;
        if (!ok || (size_t)(end - p) < sizeof(T)) {
            ok = false;
            return;
        }
        uint8_t b[sizeof(T)];
        std::memcpy(b, p, sizeof b);
        p += sizeof b;
        U u = 0;
        for (size_t i = 0; i < sizeof(T); i++) u |= (U)((U)b[i] << (8 * i));
        if constexpr (std::is_same_v<T, bool>)
            v = u != 0;
        else
            v = (T)u;
    }
    template <class T>
    void field(const char *name, int, T &v) {
        field(name, v);
    }
    template <class T>
    void hidden(const char *name, T &v) {
        field(name, v);
    }
    void bytes(const char *, void *v, size_t n) {
        if (!ok || (size_t)(end - p) < n) {
            ok = false;
            return;
        }
        if (n) std::memcpy(v, p, n);
        p += n;
    }
    // Every byte consumed and none missing.
    bool complete() const { return ok && p == end; }
};

// Text dump into a caller's buffer; stops quietly when the buffer is full.
struct SnapDumper {
    char *buf;
    int size;
    int len = 0;
    bool ok = true;
    template <class... A>
    void put(const char *fmt, A... a) {
        if (len >= size - 1) return;
        int n = snprintf(buf + len, (size_t)(size - len), fmt, a...);
        if (n > 0) len = std::min(size - 1, len + n);
    }
    template <class T>
    void field(const char *name, T &v) {
        put(" %s %llx", name, (unsigned long long)(SnapUnsigned<T>)v);
    }
    template <class T>
    void field(const char *name, int i, T &v) {
        put(" %s%d %llx", name, i, (unsigned long long)(SnapUnsigned<T>)v);
    }
    template <class T>
    void hidden(const char *, T &) {}
    void bytes(const char *name, void *, size_t n) { put(" %s [%zu bytes]", name, n); }
};

// Compares each field with the record's bytes at its place; `first_diff` names
// the first field that differs (null while all match), `ok` turns false when
// the record is shorter than the fields.
struct SnapVerifier {
    const uint8_t *p;
    const uint8_t *end;
    bool ok = true;
    const char *first_diff = nullptr;
    template <class T>
    void field(const char *name, T &v) {
        T copy{};
        SnapReader r{p, end};
        r.field(name, copy);
        note(name, r, copy == v, sizeof(T));
    }
    template <class T>
    void field(const char *name, int, T &v) {
        field(name, v);
    }
    template <class T>
    void hidden(const char *name, T &v) {
        field(name, v);
    }
    void bytes(const char *name, void *v, size_t n) {
        bool same = ok && (size_t)(end - p) >= n;
        for (size_t i = 0; same && i < n; i++) same = p[i] == ((const uint8_t *)v)[i];
        if (ok && (size_t)(end - p) < n) ok = false;
        if (ok && !same && !first_diff) first_diff = name;
        if (ok) p += n;
    }
    bool matches() const { return ok && p == end && !first_diff; }

private:
    void note(const char *name, const SnapReader &r, bool same, size_t n) {
        if (!ok || !r.ok) {
            ok = false;
            return;
        }
        if (!same && !first_diff) first_diff = name;
        p += n;
    }
};
