#pragma once

// Small helpers shared by the benchmarks.

#include "fake-backend/FakeBackendProcess.h"
#include "ipc/RuntimePayloads.h"
#include "test-support/TestEnvironment.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/types.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Tarvoline::Zelk::Bench {

// utime + stime of a process in clock ticks; -1 when unreadable.
inline long long cpuTicks(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            utime = std::stoll(field);
        if (index == 15)
            stime = std::stoll(field);
    }
    return utime + stime;
}

// A field of a process's /proc/<pid>/status ("Threads", "VmHWM", "VmRSS"), this process's own
// when no pid is given, as a number; 0 when unreadable.
inline long statusField(const std::string& name, pid_t pid = 0)
{
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return std::atol(line.c_str() + name.size() + 1);
    }
    return 0;
}

// The hub content request the benchmarks send: application "Bench", English, full licence.
inline DownloadHubContentMessage benchHubRequest(const std::string& senderID, int32_t requestID)
{
    DownloadHubContentMessage request;
    request.company = "Tarvoline";
    request.applicationName = "Bench";
    request.applicationDerivate = "Suite";
    request.applicationVersion = "1.0";
    request.language = "en";
    request.licenseType = "full";
    request.requestID = requestID;
    request.senderID = senderID;
    return request;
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
        TestSupport::unsetProxies();
        spdlog::set_level(spdlog::level::warn);
        fake = std::make_unique<TestSupport::FakeBackendProcess>();
    }
    TestSupport::TestEnvironment environment;
    std::unique_ptr<TestSupport::FakeBackendProcess> fake;
};

// The whole lines a growing file (a log being written) has gained past offset, which moves past
// them; a line still being written waits for the next call.
inline std::string readNewLines(const std::string& path, size_t& offset)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    file.seekg(static_cast<std::streamoff>(offset));
    std::string chunk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t lastLine = chunk.rfind('\n');
    if (lastLine == std::string::npos)
        return {};
    chunk.resize(lastLine + 1);
    offset += chunk.size();
    return chunk;
}

}  // namespace Tarvoline::Zelk::Bench
