/*
 * Runs one thread per runtime object that pumps the engine connection, hands each ready result to
 * the host's callback, and checks the engine while results are awaited. addPendingResult queues
 * entries in State, which the thread shares by shared_ptr. An eventfd in State wakes the thread's
 * poll alongside the connection's descriptor. stop drops the queue and then joins the thread, or
 * parks it when called on that thread; parked threads are joined later from any other thread.
 */
#include "ResultDeliveryThread.h"

#include "bundles/HostBoundary.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace Tarvoline::Zelk {

namespace {

// Never destroyed: a parked thread must not meet the destructor of a joinable std::thread at
// process exit.
std::mutex& parkedMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<std::thread>& parkedThreads()
{
    static auto* threads = new std::vector<std::thread>;
    return *threads;
}

// Used by stop when it runs on the delivery thread, which cannot join itself.
void park(std::thread thread)
{
    std::lock_guard<std::mutex> lock(parkedMutex());
    parkedThreads().push_back(std::move(thread));
}

template <typename Callback>
Callback* queryCallback(IBaseInterface* hostContext, const InterfaceId& id)
{
    void* found = nullptr;
    // The interface comes back with the reference queryInterface added, and the caller releases
    // it, as deliverResult does.
    if (hostContext->queryInterface(id.bytes, &found) != kResultOk || !found)
        return nullptr;
    return static_cast<Callback*>(found);
}

}  // namespace

void joinParkedDeliveryThreads()
{
    std::vector<std::thread> joinable;
    {
        std::lock_guard<std::mutex> lock(parkedMutex());
        auto& parked = parkedThreads();
        for (auto it = parked.begin(); it != parked.end();) {
            // The caller's own thread stays parked, since joining it would throw.
            if (it->get_id() == std::this_thread::get_id()) {
                ++it;
                continue;
            }
            joinable.push_back(std::move(*it));
            it = parked.erase(it);
        }
    }
    // Joined after the lock is released, so park and other callers are not held up behind a join.
    for (std::thread& thread : joinable)
        thread.join();
}

void deliverResult(IBaseInterface* hostContext, RuntimeRequestKind kind, RuntimeResponse response)
{
    if (!hostContext)
        return;
    withRuntimeKind(kind, [&](auto k) {
        using Kind = decltype(k);
        auto* callback = queryCallback<typename Kind::Callback>(hostContext, Kind::callbackId);
        if (!callback)
            return;
        // std::get throws if the response holds a different kind's answer than kind names.
        Kind::call(*callback, std::get<typename Kind::Answer>(response));
        callback->release();
    });
}

// Shared by the object and its thread, so the thread can go on using it after a stop from inside a
// callback has destroyed the object.
struct ResultDeliveryThread::State {
    IBaseInterface* hostContext;
    ResultDeliveryHooks hooks;
    std::chrono::milliseconds livenessPeriod;
    std::atomic<bool> stopRequested{false};
    std::mutex mutex;
    std::deque<PendingResult> pending;
    int wakeFd = -1;

    ~State()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    void signal() const
    {
        if (wakeFd < 0)
            return;
        const uint64_t one = 1;
        // Adds 1 to the eventfd counter. The descriptor is non-blocking, so a write that cannot
        // proceed fails rather than blocks, and the failure is ignored.
        ssize_t ignored = ::write(wakeFd, &one, sizeof one);
        (void)ignored;
    }

    void clearSignal() const
    {
        uint64_t count = 0;
        // Reads and resets the whole counter; on a zero counter the non-blocking read simply
        // fails.
        ssize_t ignored = ::read(wakeFd, &count, sizeof count);
        (void)ignored;
    }

    // The first entry, in start order, whose result is ready, taken out of the list.
    std::optional<PendingResult> takeReady()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            // wait_for of zero does not block. Scanning from the front finds the earliest-started
            // ready entry, so a ready entry may pass an earlier one that is not ready.
            if (it->future.valid() && it->future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                PendingResult entry = std::move(*it);
                pending.erase(it);
                return entry;
            }
        }
        return std::nullopt;
    }

    bool awaiting()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !pending.empty();
    }
};

ResultDeliveryThread::ResultDeliveryThread(IBaseInterface* hostContext, ResultDeliveryHooks hooks,
                                           std::chrono::milliseconds livenessPeriod)
    : state_(std::make_shared<State>())
{
    state_->hostContext = hostContext;
    state_->hooks = std::move(hooks);
    state_->livenessPeriod = livenessPeriod;
    // Created before the thread starts, so a failure throws with no thread left to stop.
    state_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state_->wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "no wake-up descriptor for result delivery");
    thread_ = std::thread(&ResultDeliveryThread::run, state_);
}

ResultDeliveryThread::~ResultDeliveryThread() { stop(); }

bool ResultDeliveryThread::addPendingResult(PendingResult entry)
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Checked under the same mutex stop takes, so no entry is added after stop has cleared the
        // list.
        if (state_->stopRequested)
            return false;
        state_->pending.push_back(std::move(entry));
    }
    state_->signal();
    return true;
}

void ResultDeliveryThread::wake() { state_->signal(); }

bool ResultDeliveryThread::isDeliveryThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void ResultDeliveryThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopRequested = true;
        state_->pending.clear();
    }
    state_->signal();
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        park(std::move(thread_));
        return;
    }
    thread_.join();
    // Also joins threads parked by earlier stops of any instance.
    joinParkedDeliveryThreads();
}

void ResultDeliveryThread::run(std::shared_ptr<State> state)
{
    using Clock = std::chrono::steady_clock;
    const ResultDeliveryHooks& hooks = state->hooks;
    Clock::time_point nextLivenessCheck = Clock::now() + state->livenessPeriod;
    while (!state->stopRequested) {
        // Cleared before the pass, so a signal raised during the pass is left for the poll below.
        state->clearSignal();
        guardHostCall("polling the engine connection", 0, [&] {
            if (hooks.pollConnection)
                hooks.pollConnection();
            return 0;
        });
        const bool awaiting = state->awaiting();
        if (!awaiting) {
            // While nothing is awaited the deadline keeps moving, so the first engine check comes
            // a full period after results start being awaited.
            nextLivenessCheck = Clock::now() + state->livenessPeriod;
        } else if (Clock::now() >= nextLivenessCheck) {
            nextLivenessCheck = Clock::now() + state->livenessPeriod;
            guardHostCall("checking the engine", 0, [&] {
                if (hooks.engineStillRunning && !hooks.engineStillRunning() && hooks.failPendingRequests)
                    hooks.failPendingRequests();
                return 0;
            });
        }
        // Re-checking stopRequested between deliveries ends delivery right after a callback that
        // stopped the object.
        while (!state->stopRequested) {
            std::optional<PendingResult> entry = state->takeReady();
            if (!entry)
                break;
            guardHostCall("delivering a result", 0, [&] {
                deliverResult(state->hostContext, entry->kind, entry->future.get());
                return 0;
            });
            if (hooks.onResultDelivered)
                guardHostCall("finishing a request", 0, [&] {
                    hooks.onResultDelivered(entry->requestID);
                    return 0;
                });
        }
        if (state->stopRequested)
            break;

        pollfd fds[2] = {{state->wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
        if (hooks.connectionWakeupFd)
            fds[1].fd = hooks.connectionWakeupFd();
        // With nothing awaited, poll waits without limit. Otherwise it waits until the next check
        // plus 1 ms, because duration_cast rounds down: 999.6 ms left gives 999 and a timeout of
        // 1000, and an overdue check gives 1.
        int timeout = -1;
        if (state->awaiting()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextLivenessCheck - Clock::now());
            timeout = static_cast<int>(std::max<int64_t>(0, left.count()) + 1);
        }
        ::poll(fds, 2, timeout);
    }
}

}  // namespace Tarvoline::Zelk
