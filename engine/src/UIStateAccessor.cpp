#include "engine/UIStateAccessor.h"

#include "engine/ShownText.h"
#include "engine/UpdateCoordination.h"
#include "ipc/NNSocket.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace Tarvoline::Zelk {

namespace {

// Every text of the state that a peer supplies is bounded, and all of them together take at most
// an eighth of any message that carries the state, however JSON escapes them (six bytes at most
// for one byte: \u0001): the shutdown request's title and names; the user's name and address;
// the warning's application name, which a notice to a connected GUI carries a second time; the
// computer name, of at most three bytes a UTF-16 unit.
constexpr size_t kMaxEscapedBytesPerByte = 6;
static_assert(kMaxEscapedBytesPerByte * (kMaxShownTitleBytes + kMaxShownNames * (kMaxShownNameBytes + 1) +
                                         4 * kMaxShownNameBytes + 3 * kMaxComputerNameUtf16Units) <=
                  NNSocket::kMaxMessageSize / 8,
              "the texts peers supply must leave the rest of the UI state room in a GUI message");

// The user as shown; sets shortened when a text was cut.
UserLoginInfo shownUser(const UserLoginInfo& user, bool& shortened)
{
    return UserLoginInfo{shownText(user.username, kMaxShownNameBytes, shortened),
                         shownText(user.email, kMaxShownNameBytes, shortened)};
}

}  // namespace

void UIStateAccessor::setEnvironmentType(int32_t environmentType)
{
    uiState_.coreState.environmentType = environmentType;
}

void UIStateAccessor::setHasInternet(bool online)
{
    CoreState& core = uiState_.coreState;
    if (core.hasInternet == online)
        return;
    spdlog::info("UIStateAccessor - has internet changed: {}", online);
    core.hasInternet = online;
    if (online && uiState_.notificationsState.nointernetwarning) {
        spdlog::info("UIStateAccessor - now has internet so resetting noInternet warning");
        uiState_.notificationsState.nointernetwarning = false;
    }
}

void UIStateAccessor::setLoggedInState(LoggedInState state, const UserLoginInfo& user)
{
    CoreState& core = uiState_.coreState;
    bool shortened = false;
    UserLoginInfo shown = shownUser(user, shortened);
    if (shortened && shown != core.userLoginInfo)
        spdlog::warn("Shortened the signed-in user's name and email address for the GUI to at most {} bytes each",
                     kMaxShownNameBytes);
    if (core.loggedInState == state) {
        // Signed in as someone else: the account shown follows.
        core.userLoginInfo = std::move(shown);
        return;
    }
    spdlog::info("UIStateAccessor - loggedInState changed: {}. Name set: {}, email set: {}", loggedInStateName(state),
                 !user.username.empty(), !user.email.empty());
    core.loggedInState = state;
    core.userLoginInfo = std::move(shown);
}

void UIStateAccessor::setNotificationsState(const NotificationsState& state) { uiState_.notificationsState = state; }

void UIStateAccessor::resetNotificationsState() { uiState_.notificationsState = NotificationsState(); }

void UIStateAccessor::setClientAppName(const std::string& name)
{
    bool shortened = false;
    std::string shown = shownText(name, kMaxShownNameBytes, shortened);
    std::string& current = uiState_.coreState.clientAppName;
    if (shortened && shown != current)
        spdlog::warn("Shortened the application name of the minimum-version warning for the GUI to at most {} bytes",
                     kMaxShownNameBytes);
    current = std::move(shown);
}

void UIStateAccessor::setShutdownRequest(const ShutdownRequest& request)
{
    uiState_.notificationsState.shutdownRequest = request;
    uiState_.notificationsState.shutdownWarning = true;
}

void UIStateAccessor::clearShutdownRequest()
{
    uiState_.notificationsState.shutdownWarning = false;
    uiState_.notificationsState.shutdownRequest = ShutdownRequest();
}

void UIStateAccessor::setComputerName(const ComputerName& name) { uiState_.coreState.currentComputerName = name; }

}  // namespace Tarvoline::Zelk
