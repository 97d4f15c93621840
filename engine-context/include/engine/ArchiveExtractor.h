#pragma once

#include "foundation/ErrorCode.h"
#include "foundation/Worker.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace Tarvoline::Zelk {

// Unpacks an archive file into an existing folder, off the calling thread.
class IArchiveExtractor {
public:
    virtual ~IArchiveExtractor() = default;
    // Returns at once; the future holds the outcome once the unpacking has ended or given up.
    virtual std::future<ErrorCode> extract(const std::string& archivePath, const std::string& destinationFolder) = 0;
};

// Runs bsdtar ("-xf archive -C folder") as a child process on a thread of its own per call; calls
// may overlap. The child reads /dev/null, shares our standard output and error, and inherits no
// other descriptor. Its end is noticed at once (a pidfd; the poll interval only where the system
// has none). A child that outlives the time limit is killed and reaped. Destroying the
// extractor kills and reaps the children still running, fails their futures and joins the threads.
class TarArchiveExtractor : public IArchiveExtractor {
public:
    // waitpid's shape; tests put a failing one in place.
    using WaitFunction = std::function<pid_t(pid_t, int*, int)>;

    static constexpr const char* kDefaultProgram = "/usr/bin/bsdtar";

    explicit TarArchiveExtractor(std::string program = kDefaultProgram,
                                 std::chrono::milliseconds timeLimit = std::chrono::seconds(60),
                                 std::chrono::milliseconds pollInterval = std::chrono::milliseconds(20));

    ~TarArchiveExtractor() override;
    TarArchiveExtractor(const TarArchiveExtractor&) = delete;
    TarArchiveExtractor& operator=(const TarArchiveExtractor&) = delete;

    std::future<ErrorCode> extract(const std::string& archivePath, const std::string& destinationFolder) override;

    // The blocking body of one extraction, on the caller's thread; gives up when the extractor
    // is being destroyed.
    ErrorCode runExtraction(const std::string& archivePath, const std::string& destinationFolder);

    void setWaitFunction(WaitFunction wait) { wait_ = std::move(wait); }

private:
    std::string program_;
    std::chrono::milliseconds timeLimit_;
    std::chrono::milliseconds pollInterval_;
    WaitFunction wait_;
    Worker worker_{"TarArchiveExtractor"};
};

}  // namespace Tarvoline::Zelk
