#pragma once

// What every fuzz target shares: a check that stops the run (libFuzzer keeps the input that broke
// it), Qt's message output silenced, and the deepest nesting of a value, measured without recursion.

#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#define QB_FUZZ_CHECK(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace qbfuzz {

inline void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

// Installs the silent message handler; the refusal lines are still formatted, only not printed.
inline int quietQt()
{
    qInstallMessageHandler(&silence);
    return 0;
}

inline int depthOf(const nlohmann::ordered_json& root)
{
    int deepest = 0;
    std::vector<std::pair<const nlohmann::ordered_json*, int>> stack{{&root, 0}};
    while (!stack.empty()) {
        const auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *value)
            stack.emplace_back(&child, depth + 1);
    }
    return deepest;
}

} // namespace qbfuzz
