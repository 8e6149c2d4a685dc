#pragma once
// A debug command run in this process and its answer parsed as one JSON
// document (answers of several lines joined), keys kept in their order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "diagnostics/server/debug_commands.h"

namespace psx_test {

using Json = nlohmann::ordered_json;

// The answer as the server wrote it, lines and all.
inline std::string ask_text(const std::string &request) { return debug_server_run_request(request.c_str()); }

inline Json ask(const std::string &request) {
    std::string joined;
    for (char c : debug_server_run_request(request.c_str()))
        if (c != '\n') joined += c;
    Json j = Json::parse(joined, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << request << " -> " << joined;
    return j;
}

inline std::vector<std::string> keys(const Json &j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace psx_test
