#pragma once
// Services that are not built yet run in their least form: they answer
// plainly and keep a record of recent calls that tests read and steer. The
// record stops growing at a fixed size, so a long run keeps its memory.
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

inline constexpr std::size_t kStandinLogCap = 65536;

template <class T>
inline void standin_log(std::vector<T> &log, std::type_identity_t<T> entry) {
    if (log.size() < kStandinLogCap) log.push_back(std::move(entry));
}
