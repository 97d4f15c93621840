#include "gui/TamRuntimeClient.h"

#include "foundation/DottedVersion.h"
#include "gui/RuntimeServiceLoader.h"

#include <QMetaObject>

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

bool isNewerThanInstalled(const std::string& version)
{
    return !version.empty() && isVersionLess(TamRuntimeClient::kInstalledVersion, version);
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

TamRuntimeClient::TamRuntimeClient() = default;

TamRuntimeClient::~TamRuntimeClient() { disconnectFromRuntime(); }

void TamRuntimeClient::connectToRuntime()
{
    if (connected_ || connecting_)
        return;
    if (worker_.joinable())
        worker_.join();
    connecting_ = true;
    loader_ = std::make_unique<RuntimeServiceLoader>();
    loader_->handlers().versionCheck = [this](const std::string& maintenanceVersion, const std::string& maintenanceLink,
                                              const std::string& majorVersion, const std::string& majorLink) {
        onVersionCheckResult(maintenanceVersion, maintenanceLink, majorVersion, majorLink);
    };
    const uint64_t generation = ++generation_;
    RuntimeServiceLoader* loader = loader_.get();
    worker_ = std::thread([this, loader, generation] {
        const bool made = loader->connect(kClientName, kInstalledVersion, 1, false);
        const std::string error = made ? std::string() : loader->lastError();
        QMetaObject::invokeMethod(
            this, [this, generation, made, error] { onConnectFinished(generation, made, error); },
            Qt::QueuedConnection);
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
    if (worker_.joinable())
        worker_.join();
    ++generation_;
    connecting_ = false;
    connected_ = false;
    // Terminates the service (its delivery thread ends) before the handlers go.
    loader_.reset();
}

void TamRuntimeClient::onVersionCheckResult(const std::string& maintenanceVersion, const std::string& maintenanceLink,
                                            const std::string& majorVersion, const std::string& majorLink)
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
    QMetaObject::invokeMethod(
        this,
        [this, latest] {
            latestAvailableVersion_ = latest;
            updateAvailable_ = true;
            emit updateAvailableChanged(true);
        },
        Qt::QueuedConnection);
}

}  // namespace Tarvoline::Zelk
