/*
 * Keeps the engine's host ("zelk") and runtime clients, each behind its own listening channel,
 * together with the GUI service, and decides when the engine may end. registerClient either reuses
 * the channel of a repeated connect or opens a new one through a replaceable factory. Both lists
 * share the kMaxClients bound, and makeRoomFor can evict a client from a process that holds too
 * many places. Pings and registrations are stamped in steadyNow_ nanoseconds, which
 * checkResponsiveness and dropUndialledClients use to drop silent or undialled clients. checkIdle
 * arms an exit deadline in whole clock_ seconds, and shouldExit reads it. untilNextTimer reports
 * how long the loop may sleep before any of these deadlines falls due.
 */
#include "engine/ClientManager.h"

#include "engine/ClientConnections.h"
#include "engine/ClientIpcService.h"
#include "engine/EngineCore.h"
#include "engine/GuiIpcService.h"
#include "engine/IRuntimeServiceHandler.h"
#include "foundation/LoopWakeup.h"
#include "ipc/NNSocket.h"

#include <spdlog/spdlog.h>

#include <time.h>

#include <unordered_map>

namespace Tarvoline::Zelk {

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

// Reads CLOCK_BOOTTIME, which keeps counting while the system is suspended, so a sleep shows up as
// a large gap that checkResponsiveness treats as a wake-up. For example, 3 s and 250 ns give
// 3'000'000'250.
int64_t steadyNowNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// Builds the manager with its endpoints open and starts the client service before handing it out.
// The manager is still returned when the GUI endpoint failed to open; guiService_ then stays null.
std::unique_ptr<ClientManager> ClientManager::create(EngineCore& engineCore, IRuntimeServiceHandler& runtimeHandler,
                                                     ApplicationLauncher& launcher, Clock& clock)
{
    std::unique_ptr<ClientManager> manager(new ClientManager(engineCore, runtimeHandler, launcher, clock, true));
    manager->clientService_->start();
    return manager;
}

// Opens no endpoints, so clientService_ and guiService_ stay null. Every method that tests them
// skips them, and makeGuiNotifier fails with IpcFailure.
std::unique_ptr<ClientManager> ClientManager::createDetached(EngineCore& engineCore,
                                                             IRuntimeServiceHandler& runtimeHandler,
                                                             ApplicationLauncher& launcher, Clock& clock)
{
    return std::unique_ptr<ClientManager>(new ClientManager(engineCore, runtimeHandler, launcher, clock, false));
}

ClientManager::ClientManager(EngineCore& engineCore, IRuntimeServiceHandler& runtimeHandler,
                             ApplicationLauncher& launcher, Clock& clock, bool openEndpoints)
    : engineCore_(engineCore),
      runtimeHandler_(runtimeHandler),
      launcher_(launcher),
      clock_(clock),
      steadyNow_(steadyNowNanoseconds)
{
    // Both default factories capture this, so the destructor clears them before anything else.
    // setConnectionFactories may replace them.
    zelkConnectionFactory_ = [this](const ConnectMessage& message) {
        return std::make_shared<ZelkClientConnection>(engineCore_, message);
    };
    runtimeConnectionFactory_ = [this](const ConnectMessage& message) {
        return std::make_shared<RuntimeClientConnection>(runtimeHandler_, message);
    };
    if (!openEndpoints)
        return;
    // The client service is only built here; create() starts it once construction has finished.
    clientService_ = std::make_unique<ClientIpcService>(*this, engineCore_, runtimeHandler_);
    auto gui = std::make_shared<GuiIpcService>(*this, engineCore_, launcher_);
    // A GUI endpoint that fails to open is dropped, and the engine runs on without it.
    if (gui->open().ok()) {
        guiService_ = std::move(gui);
        // This stamp stays at zero until cancelExitTimer or onGuiPing sets it.
        guiLastPingTime_ = 0;
    }
}

// Teardown runs in a fixed order: first the callables that capture this, then both services, then
// the client lists. The lists hold shared channels, which may live on if anything else still owns
// them.
ClientManager::~ClientManager()
{
    steadyNow_ = nullptr;
    zelkConnectionFactory_ = nullptr;
    runtimeConnectionFactory_ = nullptr;
    clientService_.reset();
    guiService_.reset();
    runtimeClients_.clear();
    zelkClients_.clear();
}

// Each factory must return the concrete connection type of its list, because channelSocket,
// processIncomingMessages and collectSockets cast the channels without checking.
void ClientManager::setConnectionFactories(ZelkConnectionFactory zelk, RuntimeConnectionFactory runtime)
{
    zelkConnectionFactory_ = std::move(zelk);
    runtimeConnectionFactory_ = std::move(runtime);
}

// The replacement must give nanoseconds on one monotonic scale, because every stamp is subtracted
// from another and divided by kNanosecondsPerSecond.
void ClientManager::setSteadyNow(std::function<int64_t()> steadyNow) { steadyNow_ = std::move(steadyNow); }

// On failure the notifier argument is left untouched.
ErrorCode ClientManager::makeGuiNotifier(std::shared_ptr<IGuiNotifier>& notifier)
{
    if (!guiService_)
        return makeZelkError(ZelkErrorCode::IpcFailure);
    notifier = guiService_;
    return {};
}

// An existing entry matches only on both senderID and socket address. For example, "a" connecting
// twice from one address keeps one entry and one channel, while "a" from a second address gets a
// second entry and channel. A repeat keeps its channel, registration time and dial flag, and moves
// to the end of the list. Either way lastPingTime is refreshed, the caller's entry is filled, and
// any pending idle exit is disarmed.
template <typename Open>
ErrorCode ClientManager::registerClient(std::vector<ConnectedClient>& list, const ConnectMessage& message,
                                        ClientEntry& entry, uint64_t peerProcessId, const Open& makeAndOpen)
{
    auto existing = std::find_if(list.begin(), list.end(), [&](const ConnectedClient& c) {
        return c.senderID == message.senderID && c.address == message.IPCSocketAddress;
    });
    std::shared_ptr<ClientChannel> channel;
    // registeredAt drives the dial timeout. Because a repeat keeps the old value, resending a
    // connect never extends that deadline.
    int64_t registeredAt = steadyNow_();
    bool dialled = false;
    if (existing != list.end()) {
        // The client asked again (its request socket resends while the engine is busy): its
        // channel already listens there, and a second listener would break it.
        channel = existing->connection;
        registeredAt = existing->registeredAt;
        dialled = existing->dialled;
        list.erase(existing);
    } else {
        // Every client holds a listening channel: a peer connecting in a loop must not take
        // every descriptor of the engine.
        if (zelkClients_.size() + runtimeClients_.size() >= kMaxClients && !makeRoomFor(peerProcessId)) {
            spdlog::warn("Refusing client {}: {} clients are registered already", message.senderID, kMaxClients);
            return makeZelkError(ZelkErrorCode::IpcFailure, message.senderID, "too many clients");
        }
        // makeAndOpen sets the channel only on success, so a failed open leaves the list unchanged
        // and returns its error.
        ErrorCode opened = makeAndOpen(channel);
        if (opened.failed())
            return opened;
    }
    ConnectedClient client;
    client.connection = channel;
    client.lastPingTime = steadyNow_();
    client.registeredAt = registeredAt;
    client.dialled = dialled;
    client.clientAppID = message.clientAppID;
    client.senderID = message.senderID;
    client.address = message.IPCSocketAddress;
    client.protocolVersion = message.protocolVersion;
    client.minProtocolVersion = message.minProtocolVersion;
    client.processID = message.processID;
    client.peerProcessId = peerProcessId;
    list.push_back(std::move(client));

    entry.connection = channel;
    entry.clientAppID = message.clientAppID;
    entry.senderID = message.senderID;
    entry.applicationName = message.applicationName;
    entry.applicationVersion = message.applicationVersion;
    // Any registration cancels a pending idle exit and lifts the suppression flag.
    exitArmed_ = false;
    exitSuppressed_ = false;
    return {};
}

namespace {

// Builds the channel with the factory and opens it; only an open channel is handed back.
template <typename Factory>
auto openedChannel(const Factory& factory, const ConnectMessage& message)
{
    // The lambda holds the factory and the message by reference, so it must run while both still
    // live, as it does within registerClient's call.
    return [&factory, &message](std::shared_ptr<ClientChannel>& channel) {
        auto connection = factory(message);
        ErrorCode result = connection->open();
        if (result.ok())
            channel = connection;
        return result;
    };
}

}  // namespace

ErrorCode ClientManager::registerZelkClient(const ConnectMessage& message, ClientEntry& entry, uint64_t peerProcessId)
{
    return registerClient(zelkClients_, message, entry, peerProcessId, openedChannel(zelkConnectionFactory_, message));
}

ErrorCode ClientManager::registerRuntimeClient(const ConnectMessage& message, ClientEntry& entry,
                                               uint64_t peerProcessId)
{
    return registerClient(runtimeClients_, message, entry, peerProcessId,
                          openedChannel(runtimeConnectionFactory_, message));
}

namespace {

// The runtime flag must match the list the channel came from, because the cast is not checked.
IPCSocket& channelSocket(const std::shared_ptr<ClientChannel>& channel, bool runtime)
{
    return runtime ? static_cast<RuntimeClientConnection&>(*channel).endpointSocket()
                   : static_cast<ZelkClientConnection&>(*channel).endpointSocket();
}

}  // namespace

bool ClientManager::makeRoomFor(uint64_t peerProcessId)
{
    // One process that holds the places (a connect loop, whether or not it dials the channels)
    // would otherwise keep every other host out: the places it holds beyond the requester's
    // share go, one per request. Among processes holding alike, the bound stands.
    std::unordered_map<uint64_t, size_t> held;
    // A peer process id of 0 counts for nobody.
    for (const auto* list : {&zelkClients_, &runtimeClients_})
        for (const ConnectedClient& client : *list)
            if (client.peerProcessId != 0)
                ++held[client.peerProcessId];
    uint64_t greedy = 0;
    size_t most = 0;
    // Among processes other than the requester, the one holding most places becomes the eviction
    // target. When counts tie, whichever the map yields first is kept.
    for (const auto& [pid, count] : held)
        if (pid != peerProcessId && count > most) {
            greedy = pid;
            most = count;
        }
    const size_t requesterHolds = peerProcessId != 0 && held.count(peerProcessId) ? held[peerProcessId] : 0;
    // Eviction needs the target to hold at least two more places than the requester. For example,
    // if process 7 holds 5 and the requester holds 3, then 5 > 4 and one of 7's clients goes. If
    // the requester holds 4, then 5 <= 5 and the new client is refused.
    if (greedy == 0 || most <= requesterHolds + 1)
        return false;
    // Its client that has not dialled its channel goes first, else the one heard from longest
    // ago: a host in use dials and pings, a loop that only holds places does neither.
    struct Candidate {
        std::vector<ConnectedClient>* list = nullptr;
        const ConnectedClient* client = nullptr;
        bool dialled = false;
    };
    Candidate victim;
    for (auto* list : {&zelkClients_, &runtimeClients_}) {
        const bool runtime = list == &runtimeClients_;
        for (const ConnectedClient& client : *list) {
            if (client.peerProcessId != greedy)
                continue;
            // A live peer on the socket counts as dialled here, but the result is not stored back
            // into the client.
            const bool dialled = client.dialled || channelSocket(client.connection, runtime).connectedPeerCount() > 0;
            // An undialled client always beats a dialled one. Between two of the same kind, the
            // earlier lastPingTime wins. For example, an undialled client pinged at 9 s beats a
            // dialled client pinged at 2 s.
            const bool better = !victim.client || (victim.dialled && !dialled) ||
                                (victim.dialled == dialled && client.lastPingTime < victim.client->lastPingTime);
            if (better)
                victim = {list, &client, dialled};
        }
    }
    if (!victim.client)
        return false;
    const bool runtime = victim.list == &runtimeClients_;
    // The id is copied because victim.client points into the vector that removeClient erases from.
    const std::string senderID = victim.client->senderID;
    spdlog::warn("Dropping client {} of process {}, which holds {} of the {} places{}, for a client of another process",
                 senderID, greedy, most, kMaxClients, victim.dialled ? "" : " and has not dialled it");
    // Others may still hold the channel: its socket closes now, and with it the listener.
    channelSocket(victim.client->connection, runtime).close();
    // The owning handler forgets the client before the manager drops its entry.
    if (runtime)
        runtimeHandler_.removeClient(senderID);
    else
        engineCore_.onClientRemoved(senderID);
    removeClient(senderID, static_cast<int32_t>(runtime ? ClientType::RuntimeClient : ClientType::ZelkClient));
    return true;
}

// The type picks the list, and only the first entry with that senderID is erased. An unknown type
// removes nothing but still logs the counts.
void ClientManager::removeClient(const std::string& senderID, int32_t type)
{
    std::vector<ConnectedClient>* list = nullptr;
    if (type == static_cast<int32_t>(ClientType::ZelkClient))
        list = &zelkClients_;
    else if (type == static_cast<int32_t>(ClientType::RuntimeClient))
        list = &runtimeClients_;
    if (list) {
        auto it = std::find_if(list->begin(), list->end(),
                               [&](const ConnectedClient& c) { return c.senderID == senderID; });
        if (it != list->end())
            list->erase(it);
    }
    spdlog::info("Client {} removed. {} zelk, {} runtime clients remaining", senderID, zelkClients_.size(),
                 runtimeClients_.size());
}

void ClientManager::removeClientAndCheckIdle(const ClientIdentity& identity)
{
    removeClient(identity.senderID, identity.type);
    checkIdle();
}

// The GUI counts through the engine's state, not through guiService_.
bool ClientManager::nothingConnected() const
{
    return zelkClients_.empty() && runtimeClients_.empty() && !engineCore_.state().guiConnected;
}

// Each idle call pushes the deadline to now plus the period. For example, with a period of 300 s
// at clock 1000, the deadline becomes 1300, and shouldExit holds from 1301 on.
void ClientManager::checkIdle()
{
    if (!nothingConnected())
        return;
    int32_t period = idlePeriodSeconds();
    spdlog::info("No clients or GUI connected - will exit in {}s", period);
    exitDeadline_ = clock_.now() + period;
    exitArmed_ = true;
}

void ClientManager::checkIdleAfterGuiMessage() { checkIdle(); }

// The period shrinks to kStalledIdlePeriodSeconds only when a socket close has stalled, no browser
// login has started and the configured period is longer. The warning is logged once per manager.
int32_t ClientManager::idlePeriodSeconds()
{
    const int32_t period = engineCore_.keepAlivePeriodSeconds();
    if (!socketClosesStalled() || engineCore_.signIn().browserLoginStarted() || period <= kStalledIdlePeriodSeconds)
        return period;
    if (!stallReported_) {
        stallReported_ = true;
        spdlog::warn("A socket close never finished in the IPC library: this engine ends once nothing is connected, "
                     "so that the next client starts a fresh one");
    }
    return kStalledIdlePeriodSeconds;
}

// Only an armed timer is recomputed. checkIdle then re-arms it with the new period if nothing is
// connected.
void ClientManager::keepAlivePeriodChanged()
{
    if (exitArmed_)
        checkIdle();
}

void ClientManager::cancelExitTimer()
{
    // The desktop application's connect is its first sign of life: the silence test counts
    // from here, not from the engine's start.
    guiLastPingTime_ = steadyNow_();
    exitArmed_ = false;
    exitSuppressed_ = false;
}

// A ping from nobody registered (a desktop application still connecting, a late keep-alive)
// only pushes an armed deadline back; it never disarms it, so an idle engine still ends.
void ClientManager::rearmOnStrayPing()
{
    if (exitArmed_ && nothingConnected())
        exitDeadline_ = clock_.now() + idlePeriodSeconds();
}

// The first entry with this sender in either list is stamped, zelk clients first. An unknown
// sender instead falls through to rearmOnStrayPing.
void ClientManager::onClientPing(const std::string& sender)
{
    int64_t now = steadyNow_();
    for (auto* list : {&zelkClients_, &runtimeClients_}) {
        for (ConnectedClient& client : *list) {
            if (client.senderID == sender) {
                client.lastPingTime = now;
                return;
            }
        }
    }
    rearmOnStrayPing();
}

void ClientManager::onGuiPing()
{
    guiLastPingTime_ = steadyNow_();
    rearmOnStrayPing();
}

// The deadline is set one second in the past, so shouldExit's strict comparison holds at once,
// unless exit is suppressed.
void ClientManager::requestExitNow()
{
    exitDeadline_ = clock_.now() - 1;
    exitArmed_ = true;
}

// Records the deadline it found due in exitSeenDue_, so untilNextTimer stops reporting that passed
// deadline as a zero wait.
bool ClientManager::shouldExit() const
{
    if (exitSuppressed_ || !exitArmed_)
        return false;
    if (clock_.now() <= exitDeadline_)
        return false;
    exitSeenDue_ = exitDeadline_;
    return true;
}

// Every endpoint is polled even after a failure. The last failure seen is returned, and the GUI
// service is polled a second time between the host and runtime channels.
ErrorCode ClientManager::processIncomingMessages()
{
    ErrorCode result;
    auto keep = [&result](ErrorCode r) {
        if (r.failed())
            result = r;
    };
    if (guiService_)
        keep(guiService_->processIncomingMessages());
    if (clientService_)
        keep(clientService_->processIncomingMessages());
    // A handler may register or drop clients while the channels are polled: walk copies.
    std::vector<std::shared_ptr<ClientChannel>> channels;
    for (const ConnectedClient& client : zelkClients_)
        channels.push_back(client.connection);
    for (auto& channel : channels)
        keep(static_cast<ZelkClientConnection&>(*channel).processIncomingMessages());
    if (guiService_)
        keep(guiService_->processIncomingMessages());
    channels.clear();
    for (const ConnectedClient& client : runtimeClients_)
        channels.push_back(client.connection);
    for (auto& channel : channels)
        keep(static_cast<RuntimeClientConnection&>(*channel).processIncomingMessages());
    return result;
}

// The test runs only when the previous call was less than a timeout ago. For example, with 5
// minutes (300 s), a call 100 s after the last one drops a client silent for 320 s. A call 400 s
// after the last one is taken as a wake-up and restamps everyone. On the first call the gap is
// measured from zero, so if that is at least the timeout, only the test time is set.
void ClientManager::checkResponsiveness(int32_t timeoutMinutes)
{
    // No timeout configured: nobody is ever dropped for silence.
    if (timeoutMinutes <= 0)
        return;
    const int64_t timeoutSeconds = static_cast<int64_t>(timeoutMinutes) * 60;
    const int64_t now = steadyNow_();
    const int64_t gap = (now - lastResponsivenessTest_) / kNanosecondsPerSecond;
    if (gap < timeoutSeconds) {
        // Silent ids are gathered first so that removing them does not disturb the walk over the
        // list.
        auto silent = [&](const std::vector<ConnectedClient>& list) {
            int64_t testNow = steadyNow_();
            std::vector<std::string> ids;
            for (const ConnectedClient& client : list) {
                if ((testNow - client.lastPingTime) / kNanosecondsPerSecond >= timeoutSeconds)
                    ids.push_back(client.senderID);
            }
            return ids;
        };
        for (const std::string& id : silent(zelkClients_)) {
            spdlog::info("Client {} not responding, so forcing disconnect", id);
            engineCore_.onClientRemoved(id);
            removeClient(id, static_cast<int32_t>(ClientType::ZelkClient));
            checkIdle();
        }
        for (const std::string& id : silent(runtimeClients_)) {
            spdlog::info("Runtime client {} not responding, so forcing disconnect", id);
            runtimeHandler_.removeClient(id);
            removeClient(id, static_cast<int32_t>(ClientType::RuntimeClient));
            checkIdle();
        }
        // The GUI is only tested while the engine reports it connected, and it is dropped through
        // the engine core, not through guiService_.
        if (engineCore_.state().guiConnected &&
            (steadyNow_() - guiLastPingTime_) / kNanosecondsPerSecond >= timeoutSeconds) {
            spdlog::info("GUI Client not responding, so forcing disconnect");
            engineCore_.onGuiDisconnected();
            checkIdle();
        }
    } else if (lastResponsivenessTest_ != 0) {
        spdlog::info("Dudever aduriz woken up - skipping client responsiveness test");
        for (auto* list : {&zelkClients_, &runtimeClients_}) {
            for (ConnectedClient& client : *list)
                client.lastPingTime = now;
        }
        guiLastPingTime_ = now;
    }
    // Set on every call, including a skipped wake-up, so the next gap counts from here.
    lastResponsivenessTest_ = now;
}

// Only runtime clients are checked. Once a peer is seen, dialled stays true for good. Late clients
// are copied out first because each removal changes runtimeClients_.
void ClientManager::dropUndialledClients()
{
    // A host client dials its channel only to send on it; a runtime client dials at once, as
    // every answer reaches it there.
    const int64_t now = steadyNow_();
    const int64_t timeout = std::chrono::nanoseconds(kChannelDialTimeout).count();
    std::vector<ConnectedClient> late;
    for (ConnectedClient& client : runtimeClients_) {
        if (!client.dialled)
            client.dialled = channelSocket(client.connection, true).connectedPeerCount() > 0;
        if (!client.dialled && now - client.registeredAt >= timeout)
            late.push_back(client);
    }
    for (const ConnectedClient& client : late) {
        spdlog::warn("Runtime client {} did not dial its channel within {} s; dropping it", client.senderID,
                     kChannelDialTimeout.count());
        // Others may still hold the channel: its socket closes now, and with it the listener.
        channelSocket(client.connection, true).close();
        runtimeHandler_.removeClient(client.senderID);
        removeClient(client.senderID, static_cast<int32_t>(ClientType::RuntimeClient));
        checkIdle();
    }
}

// Appends to the caller's vector without clearing it. Removing a client can release the channel
// that owns one of these sockets.
void ClientManager::collectSockets(std::vector<IPCSocket*>& sockets)
{
    if (guiService_)
        sockets.push_back(&guiService_->endpointSocket());
    if (clientService_)
        sockets.push_back(&clientService_->endpointSocket());
    for (const ConnectedClient& client : zelkClients_)
        sockets.push_back(&static_cast<ZelkClientConnection&>(*client.connection).endpointSocket());
    for (const ConnectedClient& client : runtimeClients_)
        sockets.push_back(&static_cast<RuntimeClientConnection&>(*client.connection).endpointSocket());
}

// Offers each pending deadline to EarliestTimer and returns its result: the exit deadline, the
// services' own checks, the dial deadlines of undialled runtime clients and the responsiveness
// deadlines.
std::optional<std::chrono::nanoseconds> ClientManager::untilNextTimer(int32_t responsivenessTimeoutMinutes) const
{
    using std::chrono::nanoseconds;
    EarliestTimer next;
    if (exitArmed_ && !exitSuppressed_) {
        if (clock_.now() <= exitDeadline_) {
            // The test holds once the clock's whole seconds pass the deadline; the wall clock's
            // current second has partly gone already.
            const auto intoSecond = std::chrono::system_clock::now().time_since_epoch() % std::chrono::seconds(1);
            next.consider(std::chrono::seconds(exitDeadline_ + 1 - clock_.now()) - intoSecond);
        } else if (exitSeenDue_ != exitDeadline_) {
            // The deadline passed after the loop's last exit test (the second turned over in
            // between): due now, so the loop tests again instead of sleeping past it. Once the
            // test has seen it, it stays true and is no longer a timer.
            next.consider(nanoseconds(0));
        }
    }
    if (clientService_)
        next.consider(clientService_->untilConnectionCheck());
    if (guiService_)
        next.consider(guiService_->untilPeerCheck());
    {
        const int64_t now = steadyNow_();
        for (const ConnectedClient& client : runtimeClients_)
            if (!client.dialled)
                next.consider(nanoseconds(client.registeredAt - now) + kChannelDialTimeout);
    }
    if (responsivenessTimeoutMinutes > 0) {
        // Minutes become nanoseconds here; 5 minutes gives 300'000'000'000.
        const int64_t timeout = static_cast<int64_t>(responsivenessTimeoutMinutes) * 60 * kNanosecondsPerSecond;
        const int64_t now = steadyNow_();
        for (const auto* list : {&zelkClients_, &runtimeClients_}) {
            for (const ConnectedClient& client : *list)
                next.consider(nanoseconds(client.lastPingTime + timeout - now));
        }
        if (engineCore_.state().guiConnected)
            next.consider(nanoseconds(guiLastPingTime_ + timeout - now));
        // Tests further apart than the timeout count as the computer having slept: an awake
        // engine tests at least twice per timeout.
        next.consider(nanoseconds(lastResponsivenessTest_ + timeout / 2 - now));
    }
    return next.earliest();
}

// Searches only zelk clients. A runtime or unknown sender gets a default-constructed
// ProtocolVersion.
ProtocolVersion ClientManager::clientProtocolVersion(const std::string& senderID) const
{
    for (const ConnectedClient& client : zelkClients_) {
        if (client.senderID == senderID)
            return client.protocolVersion;
    }
    return ProtocolVersion();
}

}  // namespace Tarvoline::Zelk
