// Lines a server of the tests writes to its log sink, collected from any
// thread for the test to count and read.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vortana::test {

struct CollectedLines {
    std::mutex mu;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& l) {
            std::lock_guard lock(mu);
            lines.push_back(l);
        };
    }
    size_t size()
    {
        std::lock_guard lock(mu);
        return lines.size();
    }
};

}  // namespace vortana::test
