#include "gui/TamRuntimeClient.h"

#include "foundation/DottedVersion.h"
#include "foundation/Worker.h"
#include "gui/RuntimeServiceLoader.h"

#include <QMetaObject>

#include <spdlog/spdlog.h>

#include <mutex>

namespace Tarvoline::Zelk {

namespace {

bool isNewerThanInstalled(const std::string& version)
{
    return !version.empty() && isVersionLess(TamRuntimeClient::kInstalledVersion, version);
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

// The threads that end connections. Never destroyed: a teardown may still run in the bundle when
// the program's static objects go; finishTeardowns joins them before that.
Worker& teardowns()
{
    static Worker* const worker = new Worker("TAM runtime client teardown");
    return *worker;
}

}  // namespace

// How the threads of the connections reach the client: each result becomes a call on the GUI
// thread while the client lives. The client lets go in its destructor, under the lock, so no
// call is posted to it after; Qt drops the calls still queued with it.
class TamRuntimeClient::Relay {
public:
    explicit Relay(TamRuntimeClient* client) : client_(client) { }

    template <class Call>
    void post(Call call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (TamRuntimeClient* client = client_)
            QMetaObject::invokeMethod(
                client, [client, call = std::move(call)] { call(*client); }, Qt::QueuedConnection);
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = nullptr;
    }

private:
    std::mutex mutex_;
    TamRuntimeClient* client_;
};

void TamRuntimeClient::reportVersionCheck(Relay& relay, const std::string& maintenanceVersion,
                                          const std::string& maintenanceLink, const std::string& majorVersion,
                                          const std::string& majorLink)
{
    const std::string* version = nullptr;
    const std::string* link = nullptr;
    if (isNewerThanInstalled(majorVersion)) {
        version = &majorVersion;
        link = &majorLink;
    } else if (isNewerThanInstalled(maintenanceVersion)) {
        version = &maintenanceVersion;
        link = &maintenanceLink;
    }
    spdlog::info(
        "[TAM runtime client] Version check result: installed {}, latest maintenance {}, latest major {} -> update "
        "available: {}{}",
        kInstalledVersion, orDash(maintenanceVersion), orDash(majorVersion), version ? "yes" : "no",
        version ? " (" + *version + ", " + *link + ")" : std::string());
    if (!version)
        return;
    const QString latest = QString::fromStdString(*version);
    relay.post([latest](TamRuntimeClient& client) { client.takeLatestVersion(latest); });
}

TamRuntimeClient::TamRuntimeClient() : relay_(std::make_shared<Relay>(this)) { }

TamRuntimeClient::~TamRuntimeClient()
{
    relay_->release();
    disconnectFromRuntime();
}

void TamRuntimeClient::finishTeardowns() { teardowns().shutdown(); }

void TamRuntimeClient::connectToRuntime()
{
    if (connected_ || connecting_)
        return;
    // A connection that failed left its thread finished: nothing to wait for.
    disconnectFromRuntime();
    connecting_ = true;
    loader_ = std::make_shared<RuntimeServiceLoader>();
    std::shared_ptr<Relay> relay = relay_;
    loader_->handlers().versionCheck = [relay](const std::string& maintenanceVersion,
                                               const std::string& maintenanceLink, const std::string& majorVersion,
                                               const std::string& majorLink) {
        reportVersionCheck(*relay, maintenanceVersion, maintenanceLink, majorVersion, majorLink);
    };
    const uint64_t generation = ++generation_;
    std::shared_ptr<RuntimeServiceLoader> loader = loader_;
    worker_ = std::thread([relay, loader, generation] {
        const bool made = loader->connect(kClientName, kInstalledVersion, 1, false);
        const std::string error = made ? std::string() : loader->lastError();
        relay->post(
            [generation, made, error](TamRuntimeClient& client) { client.onConnectFinished(generation, made, error); });
    });
}

void TamRuntimeClient::onConnectFinished(uint64_t generation, bool made, const std::string& error)
{
    // The outcome of a connection that teardown has already ended.
    if (generation != generation_ || !connecting_)
        return;
    connecting_ = false;
    if (!made) {
        spdlog::warn("[TAM runtime client] Failed to connect to the Tarvoline Runtime.");
        if (!error.empty())
            spdlog::warn("[TAM runtime client] {}", error);
        emit connectFinished(false);
        return;
    }
    connected_ = true;
    spdlog::info("[TAM runtime client] Connected to the Tarvoline Runtime as '{}' v{}.", kClientName,
                 kInstalledVersion);
    emit connectFinished(true);
    requestVersionCheck();
}

void TamRuntimeClient::requestVersionCheck()
{
    if (!connected_)
        return;
    spdlog::info("[TAM runtime client] Requesting version check (product '{}', version '{}').", kProductId,
                 kInstalledVersion);
    loader_->checkUpdateAvailable(static_cast<int>(RuntimePlatform::Linux), kInstalledVersion, kProductId);
}

void TamRuntimeClient::disconnectFromRuntime()
{
    ++generation_;
    connecting_ = false;
    connected_ = false;
    if (!loader_ && !worker_.joinable())
        return;
    // The factory call may still be pinging an engine that has gone, for as long as the bundle's
    // own bounds allow, and a service's end says goodbye to its engine: neither is waited for
    // here. The service ends (its delivery thread with it) before its loader's handlers go.
    auto worker = std::make_shared<std::thread>(std::move(worker_));
    std::shared_ptr<RuntimeServiceLoader> loader = std::move(loader_);
    auto teardown = [worker, loader] {
        if (worker->joinable())
            worker->join();
        if (loader)
            loader->disconnect();
    };
    if (!teardowns().start(teardown))
        teardown();
}

void TamRuntimeClient::onVersionCheckResult(const std::string& maintenanceVersion, const std::string& maintenanceLink,
                                            const std::string& majorVersion, const std::string& majorLink)
{
    reportVersionCheck(*relay_, maintenanceVersion, maintenanceLink, majorVersion, majorLink);
}

void TamRuntimeClient::takeLatestVersion(const QString& latest)
{
    latestAvailableVersion_ = latest;
    updateAvailable_ = true;
    emit updateAvailableChanged(true);
}

}  // namespace Tarvoline::Zelk
