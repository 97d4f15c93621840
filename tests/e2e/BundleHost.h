#pragma once

// Drives tools/bundle-test-host (a host application in C) through its pipes, and installs the
// engine program where the bundles look for it.

#include "test-support/TestEnvironment.h"

#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>
#include <vector>

namespace Tarvoline::Zelk::E2e {

std::string bundleTestHostPath();
std::string clientServiceBundlePath();
std::string runtimeBundlePath();
std::string faultEnginePath();

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Sends one command and returns its answer (null when none came in time); the calls the
    // bundle made into the host meanwhile are kept in events().
    nlohmann::json command(const std::string& line, int timeoutMs = 60000);
    // "load <ZelkClientService.so>", checked.
    void loadClientService();
    // "rt_load <tarvoline-runtime-access.so>", checked.
    void loadRuntimeService();

    // Every runtime callback the host received so far, in order.
    std::vector<nlohmann::json> callbacks();
    // Waits until at least count callbacks arrived; all of them.
    std::vector<nlohmann::json> waitForCallbacks(size_t count, int timeoutMs = 30000);

    // Every log call the host received so far, in order.
    std::vector<nlohmann::json> logs();
    std::vector<std::string> logTexts(int context = -1);
    bool waitForLog(const std::string& text, int timeoutMs = 20000);
    // Reads what the host printed until its end; its exit code (128 + signal when killed).
    int waitExit(int timeoutMs = 20000);
    pid_t pid() const { return pid_; }

private:
    bool readLine(std::string& line, int timeoutMs);
    void take(const nlohmann::json& value);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::vector<nlohmann::json> events_;
    bool reaped_ = false;
    int status_ = 0;
};

// Makes build/bin/tarvoline-dudever-aduriz (or another program) the engine the bundles start,
// and at the end stops whatever engine holds the instance lock.
class InstalledEngine {
public:
    explicit InstalledEngine(const std::string& program);
    ~InstalledEngine();
    InstalledEngine(const InstalledEngine&) = delete;
    InstalledEngine& operator=(const InstalledEngine&) = delete;

    // The pid of the live engine (lock holder), or 0.
    static int runningPid();
    // SIGTERM to the lock holder and a wait for its end.
    static void stopRunning();
};

}  // namespace Tarvoline::Zelk::E2e
