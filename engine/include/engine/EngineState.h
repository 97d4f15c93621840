#pragma once

#include "engine/ClientEntry.h"
#include "ipc/UiStatePayloads.h"

#include <map>
#include <string>

namespace Tarvoline::Zelk {

// Who is connected and whether, and as whom, the user is signed in. Owned by the engine core,
// read and written on the engine thread only.
struct EngineState {
    LoggedInState loggedInState = LoggedInState::Initial;
    bool clientsConnected = false;
    bool guiConnected = false;
    std::string userName;
    std::string userEmail;
    std::map<std::string, ClientEntry> clientSessions;
};

}  // namespace Tarvoline::Zelk
