#include "foundation/LoopWakeup.h"

#include <spdlog/spdlog.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace Tarvoline::Zelk {

namespace {

// The descriptor of the process's wake-up once it exists; signals before that go nowhere.
std::atomic<int> wakeupDescriptor{-1};

void signalDescriptor(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // EAGAIN only when the counter is at its maximum: readable already.
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

}  // namespace

LoopWakeup& LoopWakeup::instance()
{
    static LoopWakeup wakeup;
    return wakeup;
}

LoopWakeup::LoopWakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (fd_ < 0)
        spdlog::error("No loop wake-up descriptor: {}", std::strerror(errno));
    wakeupDescriptor.store(fd_);
}

LoopWakeup::~LoopWakeup()
{
    wakeupDescriptor.store(-1);
    if (fd_ >= 0)
        ::close(fd_);
}

void LoopWakeup::signal() { signalDescriptor(fd_); }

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
    [[maybe_unused]] ssize_t taken = ::read(fd_, &count, sizeof count);
    return ready != 0;
}

void wakeEngineLoop() { signalDescriptor(wakeupDescriptor.load()); }

}  // namespace Tarvoline::Zelk
