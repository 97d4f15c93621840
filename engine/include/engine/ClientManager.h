#pragma once

#include "foundation/ApplicationLauncher.h"
#include "foundation/Clock.h"
#include "foundation/ErrorCode.h"
#include "engine/ClientEntry.h"
#include "ipc/HandshakePayloads.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

class ClientIpcService;
class EngineCore;
class GuiIpcService;
class IGuiNotifier;
class IPCSocket;
class IRuntimeServiceHandler;
class RuntimeClientConnection;
class ZelkClientConnection;

// Nanoseconds of the monotonic clock that keeps counting while the computer sleeps.
int64_t steadyNowNanoseconds();

// The senderID and client type of a client known by its pipe on "zelk.service".
struct ClientIdentity {
    std::string senderID;
    int32_t type = 0;
};

// Owns the client and GUI endpoints and decides when an idle engine may end. Exit is
// suppressed from the start until someone has registered or connected.
class ClientManager {
public:
    using ZelkConnectionFactory = std::function<std::shared_ptr<ZelkClientConnection>(const ConnectMessage&)>;
    using RuntimeConnectionFactory = std::function<std::shared_ptr<RuntimeClientConnection>(const ConnectMessage&)>;

    // How long a registered client has to dial its channel.
    static constexpr std::chrono::seconds kChannelDialTimeout{10};
    // Registered clients at once, host and runtime together; a connect beyond is refused.
    static constexpr size_t kMaxClients = 256;
    // Once a socket close of the process has stalled (see socketClosesStalled), every later
    // close keeps what it holds for the life of the process: an engine with nothing connected
    // and no browser sign-in under way then ends after this instead of the keep-alive period,
    // so that the next client starts a fresh engine. A bundle object never follows its engine
    // to a new one, so nothing connected is ever cut off; the grace leaves a host that pinged
    // just before the last client left the time to register.
    static constexpr int32_t kStalledIdlePeriodSeconds = 2;

    // Builds the manager (the GUI endpoint opens) and starts the client endpoint.
    static std::unique_ptr<ClientManager> create(EngineCore& engineCore, IRuntimeServiceHandler& runtimeHandler,
                                                 ApplicationLauncher& launcher, Clock& clock);
    ~ClientManager();
    ClientManager(const ClientManager&) = delete;
    ClientManager& operator=(const ClientManager&) = delete;

    // IpcFailure and no notifier when the GUI endpoint did not open.
    ErrorCode makeGuiNotifier(std::shared_ptr<IGuiNotifier>& notifier);

    // A second registration of a senderID whose channel listens at the same address keeps
    // that channel. peerProcessId is the requester's process as its connection tells it (0:
    // not known); with every place taken, a client of the process that holds the most places
    // makes room for a requester of another process that holds at least two fewer.
    ErrorCode registerZelkClient(const ConnectMessage& message, ClientEntry& entry, uint64_t peerProcessId = 0);
    ErrorCode registerRuntimeClient(const ConnectMessage& message, ClientEntry& entry, uint64_t peerProcessId = 0);
    void removeClient(const std::string& senderID, int32_t type);
    void removeClientAndCheckIdle(const ClientIdentity& identity);

    // Arms the deadline at now + the keep-alive period when nothing is connected.
    void checkIdle();
    void checkIdleAfterGuiMessage();
    // The keep-alive period changed (a browser sign-in ended): an armed deadline counts the new
    // period from now.
    void keepAlivePeriodChanged();
    // The desktop application connected: clears the deadline and the suppression.
    void cancelExitTimer();
    void onClientPing(const std::string& sender);
    void onGuiPing();
    // Arms the exit deadline in the past (the engine core's exit-requested callback).
    void requestExitNow();
    // Whether the armed exit deadline has passed (the engine loop's exit test).
    bool shouldExit() const;
    ErrorCode processIncomingMessages();
    void checkResponsiveness(int32_t timeoutMinutes);
    // Drops every runtime client whose channel nobody dialled within kChannelDialTimeout of
    // its registration (its channel closes, which removes the socket file).
    void dropUndialledClients();
    // The sockets whose messages processIncomingMessages handles: the engine loop sleeps on them.
    void collectSockets(std::vector<IPCSocket*>& sockets);
    // How long until the manager next needs a pass without any message arriving: the armed
    // exit deadline, and with responsivenessTimeoutMinutes above 0 the silence tests. None
    // when nothing is due.
    std::optional<std::chrono::nanoseconds> untilNextTimer(int32_t responsivenessTimeoutMinutes) const;
    ProtocolVersion clientProtocolVersion(const std::string& senderID) const;

    size_t zelkClientCount() const { return zelkClients_.size(); }
    size_t runtimeClientCount() const { return runtimeClients_.size(); }

    // For tests: channels without sockets, and a settable monotonic clock.
    void setConnectionFactories(ZelkConnectionFactory zelk, RuntimeConnectionFactory runtime);
    void setSteadyNow(std::function<int64_t()> steadyNow);
    // Builds the manager without opening any endpoint (tests).
    static std::unique_ptr<ClientManager> createDetached(EngineCore& engineCore, IRuntimeServiceHandler& runtimeHandler,
                                                         ApplicationLauncher& launcher, Clock& clock);

private:
    struct ConnectedClient {
        std::shared_ptr<ClientChannel> connection;
        int64_t lastPingTime = 0;
        int64_t registeredAt = 0;  // when its channel began to listen
        bool dialled = false;  // its client has dialled the channel
        std::string clientAppID;
        std::string senderID;
        std::string address;
        ProtocolVersion protocolVersion;
        ProtocolVersion minProtocolVersion;
        int32_t processID = 0;
        uint64_t peerProcessId = 0;  // from the connection it registered over; 0: not known
    };

    ClientManager(EngineCore& engineCore, IRuntimeServiceHandler& runtimeHandler, ApplicationLauncher& launcher,
                  Clock& clock, bool openEndpoints);
    template <typename Open>
    ErrorCode registerClient(std::vector<ConnectedClient>& list, const ConnectMessage& message, ClientEntry& entry,
                             uint64_t peerProcessId, const Open& makeAndOpen);
    // With every place taken: drops one client of the process that holds the most places (an
    // undialled one first, else the one silent longest), when that is another process holding
    // more than the requester would.
    bool makeRoomFor(uint64_t peerProcessId);
    bool nothingConnected() const;
    void rearmOnStrayPing();
    // The keep-alive period, or kStalledIdlePeriodSeconds (said once in the log) when it applies.
    int32_t idlePeriodSeconds();

    std::vector<ConnectedClient> zelkClients_;
    std::vector<ConnectedClient> runtimeClients_;
    std::shared_ptr<GuiIpcService> guiService_;
    int64_t guiLastPingTime_ = 0;
    std::unique_ptr<ClientIpcService> clientService_;
    EngineCore& engineCore_;
    IRuntimeServiceHandler& runtimeHandler_;
    ApplicationLauncher& launcher_;
    Clock& clock_;
    ZelkConnectionFactory zelkConnectionFactory_;
    RuntimeConnectionFactory runtimeConnectionFactory_;
    bool exitArmed_ = false;
    int64_t exitDeadline_ = 0;
    // The deadline that shouldExit last found passed: the loop has seen it, and it is no
    // longer a timer.
    mutable std::optional<int64_t> exitSeenDue_;
    bool exitSuppressed_ = true;
    bool stallReported_ = false;
    std::function<int64_t()> steadyNow_;
    int64_t lastResponsivenessTest_ = 0;
};

}  // namespace Tarvoline::Zelk
