#pragma once

// Small helpers shared by the benchmarks.

#include "fake-backend/FakeBackendProcess.h"
#include "test-support/TestEnvironment.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Tarvoline::Zelk::Bench {

// A field of /proc/self/status ("Threads", "VmHWM"), as a number.
inline long statusField(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    }
    return 0;
}

inline double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

// Samples the process's thread count every millisecond until stop().
class ThreadPeakSampler {
public:
    ThreadPeakSampler()
        : thread_([this] {
              while (sampling_) {
                  peak_ = std::max(peak_.load(), statusField("Threads"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~ThreadPeakSampler() { stop(); }
    long stop()
    {
        sampling_ = false;
        if (thread_.joinable())
            thread_.join();
        return peak_.load();
    }

private:
    std::atomic<bool> sampling_{true};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// An own temporary HOME, no proxy, quiet logs and a fake backend on 127.0.0.1.
struct FakeBackendArrangement {
    FakeBackendArrangement()
    {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            ::unsetenv(name);
        spdlog::set_level(spdlog::level::warn);
        fake = std::make_unique<TestSupport::FakeBackendProcess>();
    }
    TestSupport::TestEnvironment environment;
    std::unique_ptr<TestSupport::FakeBackendProcess> fake;
};

}  // namespace Tarvoline::Zelk::Bench
