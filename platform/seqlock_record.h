#pragma once
// A record that one thread writes now and then and other threads copy out
// without locks: a sequence count around the record's words. The words are
// atomics (release stores, acquire loads: plain moves on x86, and no fences,
// which ThreadSanitizer does not follow), so a copy taken during a write is
// never undefined behaviour, only discarded and taken again. Readers never
// block the writer, and a signal handler may read (a handler on the writer's
// own thread that interrupted a write gets a torn copy after its tries and is
// told so).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T>
class SeqlockRecord {
    static_assert(std::is_trivially_copyable_v<T>, "the record is copied word by word");
    static constexpr size_t kWords = (sizeof(T) + 7) / 8;

public:
    // Single writer: only one thread ever calls store.
    void store(const T &value) {
        const uint64_t seq = seq_.load(std::memory_order_relaxed);
        seq_.store(seq + 1, std::memory_order_relaxed);  // odd: a write is under way
        const char *from = reinterpret_cast<const char *>(&value);
        for (size_t i = 0; i < kWords; i++) {
            uint64_t word = 0;
            memcpy(&word, from + i * 8, part(i));
            // Release: a reader that sees this word also sees the odd count.
            words_[i].store(word, std::memory_order_release);
        }
        seq_.store(seq + 2, std::memory_order_release);
    }

    // Copies the record out; true when the copy is whole, false when every try
    // met a write under way (the last copy is still handed out).
    bool load(T *out, int tries = 1000) const {
        char *to = reinterpret_cast<char *>(out);
        for (int i = 0; i < tries; i++) {
            const uint64_t before = seq_.load(std::memory_order_acquire);
            for (size_t w = 0; w < kWords; w++) {
                // Acquire: the count read after the words is at least as new as they are.
                const uint64_t word = words_[w].load(std::memory_order_acquire);
                memcpy(to + w * 8, &word, part(w));
            }
            if (!(before & 1) && seq_.load(std::memory_order_relaxed) == before) return true;
        }
        return false;
    }

    // How many writes have completed.
    uint64_t writes() const { return seq_.load(std::memory_order_acquire) / 2; }

private:
    // Bytes of the record in word i (the last word may be partly used).
    static constexpr size_t part(size_t i) { return i + 1 < kWords ? 8 : sizeof(T) - i * 8; }

    std::atomic<uint64_t> seq_{0};
    std::atomic<uint64_t> words_[kWords] = {};
};
