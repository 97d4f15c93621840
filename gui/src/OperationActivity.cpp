/*
 * Counts pending operations and tracks whether quitting is allowed, reporting both through
 * signals. licenseWorkerRunningChanged(true) fires only when the count steps up from zero.
 * licenseWorkerRunningChanged(false) fires whenever a decrement or reset leaves the count at zero.
 * Clearing canQuit arms a single-shot timer that sets it back to true after the interval given to
 * the constructor.
 */
#include "gui/OperationActivity.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

OperationActivity::OperationActivity(std::chrono::milliseconds canQuitRestore, QObject* parent) : QObject(parent)
{
    canQuitRestore_.setSingleShot(true);
    canQuitRestore_.setInterval(canQuitRestore);
    connect(&canQuitRestore_, &QTimer::timeout, this, [this] { setCanQuit(true); });
}

void OperationActivity::incrementPendingOperationCounter()
{
    const int old = pendingOperationCounter_;
    spdlog::info("--- incrementPendingOperationCounter: {} -> {}", old, old + 1);
    ++pendingOperationCounter_;
    if (old == 0) {
        spdlog::info("--- licenseWorkerRunning = true");
        emit licenseWorkerRunningChanged(true);
    }
}

void OperationActivity::decrementPendingOperationCounter()
{
    const int old = pendingOperationCounter_;
    // The count clamps at zero, so a decrement at zero leaves 0 and still emits false.
    pendingOperationCounter_ = old > 0 ? old - 1 : 0;
    spdlog::info("--- decrementPendingOperationCounter: {} -> {}", old > 0 ? old : 1, pendingOperationCounter_);
    if (pendingOperationCounter_ == 0) {
        spdlog::info("--- licenseWorkerRunning = false");
        emit licenseWorkerRunningChanged(false);
    }
}

void OperationActivity::resetPendingOperations()
{
    const bool wasRunning = pendingOperationCounter_ > 0;
    pendingOperationCounter_ = 0;
    if (wasRunning) {
        spdlog::info("--- licenseWorkerRunning = false");
        emit licenseWorkerRunningChanged(false);
    }
}

void OperationActivity::setCanQuit(bool value)
{
    if (value == canQuit_)
        return;
    canQuit_ = value;
    spdlog::info("canQuit: {}", value ? "true" : "false");
    // Setting true stops any pending restore, and setting false re-arms it, so the timeout only
    // ever turns canQuit back on.
    if (value)
        canQuitRestore_.stop();
    else
        canQuitRestore_.start();
    emit canQuitChanged(value);
}

}  // namespace Tarvoline::Zelk
