/*
 * Keeps client sessions in a map keyed by sender ID: addClient inserts or overwrites an entry,
 * removeClient erases one, onClientConnected only logs, and the environment type is read from the
 * context's auth configuration.
 */
#include "StandInRuntimeServiceHandler.h"

#include "engine/EngineContext.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

ErrorCode StandInRuntimeServiceHandler::addClient(const ClientEntry& entry)
{
    sessions_[entry.senderID] = entry;
    return {};
}

ErrorCode StandInRuntimeServiceHandler::removeClient(const std::string& senderID)
{
    spdlog::info("Removing client {}", senderID);
    auto it = sessions_.find(senderID);
    // An unknown sender only draws a warning; the call returns the same default ErrorCode as a
    // removal.
    if (it == sessions_.end()) {
        spdlog::warn("Can't find session for client {}", senderID);
        return {};
    }
    sessions_.erase(it);
    spdlog::info("Client successfully removed");
    return {};
}

ErrorCode StandInRuntimeServiceHandler::onClientConnected(const std::string& clientAppID, const std::string& senderID)
{
    spdlog::info("Client connected: clientAppID {} senderID {}", clientAppID, senderID);
    return {};
}

int StandInRuntimeServiceHandler::getEnvironmentType()
{
    return static_cast<int>(context_.authConfiguration().getEnvironment());
}

}  // namespace Tarvoline::Zelk
