#pragma once

#include "RuntimeRequests.h"
#include "bundles/BundleInterfaces.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace Tarvoline::Zelk {

// What the delivery thread does besides calling the host; each may be empty.
struct ResultDeliveryHooks {
    // Hands what arrived from the engine to its handlers (which fulfil the futures).
    std::function<void()> pollConnection;
    // After a result went to the host (or was dropped): its request id.
    std::function<void(int32_t)> onResultDelivered;
    // The descriptor that becomes readable when something arrives from the engine; -1: none.
    std::function<int()> connectionWakeupFd;
    // Asked about once a second while results are awaited; false fails them all.
    std::function<bool()> engineStillRunning;
    std::function<void()> failPendingRequests;
};

// The runtime object's own thread: it pumps the engine connection and hands every result to
// the host's callback as soon as it is ready, one callback at a time, the ready ones in the
// order their requests were started. It sleeps until something arrives from the engine, a
// request is added, a result is made ready elsewhere (wake) or it is stopped; it never spins.
//
// What the thread uses is owned jointly by the thread, so the object may be stopped or
// destroyed from inside a callback: the thread is then not joined (it cannot join itself) but
// parked in a module-wide list, delivers nothing more after that callback, and ends;
// joinParkedDeliveryThreads joins the parked ones.
class ResultDeliveryThread {
public:
    static constexpr std::chrono::milliseconds kLivenessPeriod{1000};

    // A null host context: nothing is ever delivered, the results are still consumed.
    ResultDeliveryThread(IBaseInterface* hostContext, ResultDeliveryHooks hooks,
                         std::chrono::milliseconds livenessPeriod = kLivenessPeriod);
    ~ResultDeliveryThread();
    ResultDeliveryThread(const ResultDeliveryThread&) = delete;
    ResultDeliveryThread& operator=(const ResultDeliveryThread&) = delete;

    // False, and the entry dropped, once stopped.
    bool addPendingResult(PendingResult entry);
    // Drops every entry, then ends the thread: joined from any other thread, parked from its
    // own. A second call finds nothing to do.
    void stop();
    // For a future made ready outside the thread's own polling.
    void wake();
    bool isDeliveryThread() const;

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Joins every parked delivery thread but the caller's own.
void joinParkedDeliveryThreads();

// Calls the host's callback for one result: asks the host context for the kind's callback
// interface, builds the result object(s), calls, releases. Nothing for a null context or a
// refused or null interface.
void deliverResult(IBaseInterface* hostContext, RuntimeRequestKind kind, RuntimeResponse response);

}  // namespace Tarvoline::Zelk
