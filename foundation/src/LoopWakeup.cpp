#include "foundation/LoopWakeup.h"

#include <spdlog/spdlog.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace Tarvoline::Zelk {

LoopWakeup& LoopWakeup::instance()
{
    static LoopWakeup wakeup;
    return wakeup;
}

LoopWakeup::LoopWakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (fd_ < 0)
        spdlog::error("No loop wake-up descriptor: {}", std::strerror(errno));
}

LoopWakeup::~LoopWakeup()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void LoopWakeup::signal()
{
    if (fd_ < 0)
        return;
    const uint64_t one = 1;
    // EAGAIN only when the counter is at its maximum: readable already.
    ssize_t ignored = ::write(fd_, &one, sizeof one);
    (void)ignored;
}

bool LoopWakeup::wait(const std::vector<int>& descriptors, std::chrono::milliseconds timeout)
{
    // Without a wake-up of its own a wait could miss a signal: the caller then simply polls.
    if (fd_ < 0)
        return false;
    std::vector<pollfd> fds;
    fds.reserve(descriptors.size() + 1);
    fds.push_back(pollfd{fd_, POLLIN, 0});
    for (int fd : descriptors)
        fds.push_back(pollfd{fd, POLLIN, 0});
    const int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeout.count(), INT_MAX));
    int ready;
    do {
        ready = ::poll(fds.data(), fds.size(), ms);
    } while (ready < 0 && errno == EINTR);
    uint64_t count = 0;
    ssize_t ignored = ::read(fd_, &count, sizeof count);
    (void)ignored;
    return ready != 0;
}

void wakeEngineLoop()
{
    LoopWakeup::instance().signal();
}

}  // namespace Tarvoline::Zelk
