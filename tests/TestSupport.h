// Shared helpers for the unit tests.
#pragma once

#include <OrvanTesting.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vptest {

// Live tracked blocks under every tag whose name starts with one of the
// prefixes (all tags when none is given).
inline uint64_t LiveBlocks(std::initializer_list<const char*> prefixes = {}) {
    uint64_t total = 0;
    for (auto& [tag, count] : OrvanTrackedMemory()) {
        bool match = prefixes.size() == 0;
        for (const char* p : prefixes) match = match || tag.rfind(p, 0) == 0;
        if (match) total += count.blocks;
    }
    return total;
}

// Asserts at the end of a scope that no tracked block is left behind
// (beyond what was live when it began), listing the tags that leaked.
class TrackedMemoryCheck {
public:
    TrackedMemoryCheck() : m_before(OrvanTrackedMemory()) {}
    ~TrackedMemoryCheck() { Verify(); }
    void Verify() {
        auto now = OrvanTrackedMemory();
        for (auto& [tag, count] : now) {
            uint64_t before = m_before.count(tag) ? m_before[tag].blocks : 0;
            EXPECT_LE(count.blocks, before) << "tracked blocks left under tag \"" << tag << "\"";
        }
    }

private:
    std::map<std::string, OrvanTagCount> m_before;
};

// Polls `condition` until it holds or the timeout passes. The bound only
// decides how long a broken run takes to fail: a sanitizer build on a
// loaded machine needs many seconds for what takes milliseconds alone.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::string FixturePath(const std::string& name) { return std::string(VP_FIXTURES_DIR) + "/" + name; }
inline std::string SharedMediaPath(const std::string& name) {
    return std::string(VP_SHARED_MEDIA_DIR) + "/" + name;
}

}  // namespace vptest
