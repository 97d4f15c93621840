#include "foundation/LoopWakeup.h"

#include <spdlog/spdlog.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

namespace Tarvoline::Zelk {

namespace {

// The descriptor of the process's wake-up once it exists; signals before that go nowhere.
std::atomic<int> wakeupDescriptor{-1};

// A signal given on the thread that entered a wait last (a pass that posted a task, say) needs
// no descriptor: that thread is awake, and the next wait (its own or another's) takes the flag
// and only looks instead of sleeping. Any other thread's signal goes through the descriptor,
// which also wakes a wait in progress.
std::atomic<std::thread::id> lastWaiter{};
std::atomic<bool> signalledByWaiter{false};

void signalDescriptor(int fd)
{
    if (lastWaiter.load() == std::this_thread::get_id()) {
        signalledByWaiter.store(true);
        return;
    }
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

bool LoopWakeup::wait(const std::vector<int>& descriptors, std::chrono::milliseconds timeout,
                      std::vector<char>* readable)
{
    if (readable)
        readable->assign(descriptors.size(), 0);
    // Without a wake-up of its own a wait could miss a signal: the caller then simply polls.
    if (fd_ < 0)
        return false;
    lastWaiter.store(std::this_thread::get_id());
    const bool signalled = signalledByWaiter.exchange(false);
    if (signalled)
        timeout = std::chrono::milliseconds(0);
    std::vector<pollfd> fds;
    fds.reserve(descriptors.size() + 1);
    fds.push_back(pollfd{fd_, POLLIN, 0});
    for (int fd : descriptors)
        fds.push_back(pollfd{fd, POLLIN, 0});
    // The sources' watches follow, each source's in a run of its own.
    std::vector<std::pair<LoopSource*, size_t>> watching;  // source, number of its watches
    {
        std::lock_guard<std::mutex> lock(sourcesMutex_);
        for (LoopSource* source : sources_) {
            const size_t before = fds.size();
            std::optional<std::chrono::nanoseconds> due = source->addWatches(fds);
            watching.emplace_back(source, fds.size() - before);
            if (due) {
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
                    std::max(*due, std::chrono::nanoseconds(0)));
                if (timeout.count() < 0 || ms < timeout)
                    timeout = ms;
            }
        }
    }
    const int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeout.count(), INT_MAX));
    int ready;
    do {
        ready = ::poll(fds.data(), fds.size(), ms);
    } while (ready < 0 && errno == EINTR);
    if (!watching.empty()) {
        std::lock_guard<std::mutex> lock(sourcesMutex_);
        size_t at = descriptors.size() + 1;
        for (const auto& [source, count] : watching) {
            // One removed meanwhile is not called again.
            if (std::find(sources_.begin(), sources_.end(), source) != sources_.end())
                source->onWaitEnded(fds.data() + at, count);
            at += count;
        }
    }
    if (ready > 0 && fds[0].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t taken = ::read(fd_, &count, sizeof count);
    }
    if (readable && ready > 0) {
        for (size_t i = 0; i < descriptors.size(); ++i)
            (*readable)[i] = fds[i + 1].revents != 0;
    }
    return signalled || ready != 0;
}

namespace {
thread_local bool loopThread = false;
}

void LoopWakeup::declareLoopThread(bool isLoop) { loopThread = isLoop; }

bool LoopWakeup::isLoopThread() { return loopThread; }

void LoopWakeup::addSource(LoopSource* source)
{
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
        sources_.push_back(source);
}

void LoopWakeup::removeSource(LoopSource* source)
{
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void wakeEngineLoop() { signalDescriptor(wakeupDescriptor.load()); }

}  // namespace Tarvoline::Zelk
