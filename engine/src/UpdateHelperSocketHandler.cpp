/*
 * Serves the update helper's shutdown-for-installation requests on a pair-server socket whose
 * address carries this process's ID suffix. Parsed requests go to the listener, and the sending
 * pipe is remembered. That pipe lets a resent copy be dropped while an answer is owed, and lets
 * the answer be withheld once that pipe has ended. The pipe-removed handler records ended pipes
 * under a mutex, and processIncomingMessages reports the requester's end once.
 */
#include "engine/UpdateHelperSocketHandler.h"

#include "ipc/IPCAddress.h"
#include "ipc/Vocabulary.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace Tarvoline::Zelk {

UpdateHelperSocketHandler::UpdateHelperSocketHandler(IShutdownRequestListener& listener)
    : listener_(listener), socket_(this, makeUpdateHelperAddress(currentProcessIdSuffix()), IPCSocketRole::PairServer)
{
}

ErrorCode UpdateHelperSocketHandler::open()
{
    socket_.setAdmitRoot(true);
    socket_.setPipeRemovedHandler([this](uint32_t pipe) {
        // One helper at a time talks here; a few remembered cover a request still unread.
        constexpr size_t kRemembered = 16;
        std::lock_guard<std::mutex> lock(endedMutex_);
        endedPipes_.push_back(pipe);
        // At most 16 pipe IDs are kept, with the oldest dropped first. A requester whose end has
        // been pushed out is no longer seen as gone.
        if (endedPipes_.size() > kRemembered)
            endedPipes_.pop_front();
    });
    if (ErrorCode result = socket_.open(); result.failed())
        return result;
    socket_.setSendTimeout(1000);
    return {};
}

ErrorCode UpdateHelperSocketHandler::processIncomingMessages()
{
    ErrorCode result = socket_.processIncomingMessages();
    // After the requests: the end of a connection may be noticed before its last request is read.
    if (!requesterGoneReported_ && requesterGone()) {
        requesterGoneReported_ = true;
        listener_.onShutdownRequesterGone();
    }
    return result;
}

bool UpdateHelperSocketHandler::requesterGone() const
{
    // A requester pipe of 0 is never treated as gone.
    if (requesterPipe_ == 0)
        return false;
    std::lock_guard<std::mutex> lock(endedMutex_);
    return std::find(endedPipes_.begin(), endedPipes_.end(), requesterPipe_) != endedPipes_.end();
}

ErrorCode UpdateHelperSocketHandler::onMessage(const IPCMessageData& message)
{
    if (message.messageType == kMsgRequestShutdownForInstallation) {
        const uint32_t pipe = socket_.lastPipeId();
        // A repeat from the same live pipe is dropped while an answer is still owed. Once Done or
        // Cancelled clears awaitingAnswer_, that helper may ask again.
        if (awaitingAnswer_ && pipe != 0 && pipe == requesterPipe_ && !requesterGone()) {
            spdlog::info("Dropped a copy of the shutdown request under way: the update helper sent it again");
            return {};
        }
        spdlog::info("shutdown request received");
        if (auto request = RequestShutdownForInstallationMessage::fromJson(message.payload)) {
            // State changes only for a request that parses, so a malformed one leaves the earlier
            // requester tracked.
            requesterPipe_ = pipe;
            requesterGoneReported_ = false;
            awaitingAnswer_ = true;
            listener_.onShutdownForInstallationRequested(*request);
        } else
            spdlog::warn("Dropped a shutdown request without title, module and shutdownZelkClients");
    } else {
        spdlog::warn("Unknown message type {}", message.messageType);
    }
    return {};
}

void UpdateHelperSocketHandler::sendShutdownForInstallationDone()
{
    sendWithoutPayload(kMsgShutdownForInstallationDone);
}

void UpdateHelperSocketHandler::sendShutdownForInstallationCancelled()
{
    sendWithoutPayload(kMsgShutdownForInstallationCancelled);
}

void UpdateHelperSocketHandler::sendWithoutPayload(const char* messageType)
{
    awaitingAnswer_ = false;
    // The pair socket would hand it to the next helper that connects, as the answer to a request
    // that helper never made.
    if (requesterGone()) {
        spdlog::info("Not sending {}: the update helper that asked has gone", messageType);
        return;
    }
    socket_.send(messageType, socket_.address(), nullptr);
}

}  // namespace Tarvoline::Zelk
