/*
 * Works out, off the GUI thread, whether the download assistant is running, installed but not
 * running, or not installed, and reports each change. DownloadAssistantState owns a worker thread
 * and a DownloadAssistantProbe that is moved onto it. refresh queues one probe call, the probe
 * emits probed, and onProbed runs back on the owner's thread, stores the answer and emits
 * stateChanged only when it differs. The constructor queues the probe's setup before any refresh
 * can be queued, so the launcher exists before the first probe runs. A JSON file in the
 * single-user data folder can replace the real check.
 */
#include "gui/DownloadAssistantState.h"

#include "foundation/ApplicationLauncher.h"
#include "foundation/FileSystem.h"
#include "foundation/PlatformServices.h"

#include <QFile>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <map>
#include <string>

namespace Tarvoline::Zelk {

namespace {

// The test file's answer, or none when the file is missing or has no usable "state".
std::optional<TdaStateQML::Enum> simulatedState()
{
    // The test file is read again on every probe, so creating, editing or deleting it takes effect
    // at the next refresh.
    const std::string path = joinPath(fileSystem(),
                                      platformServices().directory(DirectoryKind::SingleUserData, kAppFolderName),
                                      "tdastate.json");
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // Parsing runs with exceptions off, so malformed JSON gives a discarded value that fails
    // is_object; text then stays empty, the lookup misses and the warning is logged.
    const auto document = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    std::string text;
    if (document.is_object() && document.contains("state") && document["state"].is_string())
        text = document["state"].get<std::string>();
    static const std::map<std::string, TdaStateQML::Enum> states{
        {"running", TdaStateQML::Running},
        {"installedNotRunning", TdaStateQML::InstalledNotRunning},
        {"notInstalled", TdaStateQML::NotInstalled},
    };
    // Example: {"state":"running"} maps to Running, while {"state":"Running"} or a number under
    // "state" finds nothing and falls back to the launcher checks.
    const auto found = states.find(text);
    if (found == states.end()) {
        spdlog::warn("Ignoring {}, it has no usable 'state'", path);
        return std::nullopt;
    }
    spdlog::info("Simulating Voverudi Zuvovarur state '{}' from {}", text, path);
    return found->second;
}

}  // namespace

DownloadAssistantProbe::DownloadAssistantProbe() = default;
DownloadAssistantProbe::~DownloadAssistantProbe() = default;

void DownloadAssistantProbe::setupAfterMovingToThread()
{
    launcher_ = std::make_unique<ApplicationLauncher>();
    launcher_->initialise();
}

void DownloadAssistantProbe::probe()
{
    // A simulated answer replaces the launcher checks entirely for this probe.
    if (const auto simulated = simulatedState()) {
        emit probed(*simulated);
        return;
    }
    // Running is checked before installed, so a running assistant is always reported as Running.
    if (launcher_->isDownloadAssistantRunning())
        emit probed(TdaStateQML::Running);
    else if (launcher_->isDownloadAssistantInstalled())
        emit probed(TdaStateQML::InstalledNotRunning);
    else
        emit probed(TdaStateQML::NotInstalled);
}

// The thread and the probe are raw pointers: the probe goes through deleteLater when the thread
// finishes, and the destructor deletes the thread.
DownloadAssistantState::DownloadAssistantState() : thread_(new QThread), probe_(new DownloadAssistantProbe)
{
    // The enum crosses threads through the queued probed connection, which needs it registered.
    qRegisterMetaType<TdaStateQML::Enum>("TdaStateQML::Enum");
    probe_->moveToThread(thread_);
    connect(thread_, &QThread::finished, probe_, &QObject::deleteLater);
    // Queued, so onProbed and the state it writes stay on this object's thread.
    connect(probe_, &DownloadAssistantProbe::probed, this, &DownloadAssistantState::onProbed, Qt::QueuedConnection);
    thread_->start(QThread::InheritPriority);
    QMetaObject::invokeMethod(probe_, "setupAfterMovingToThread", Qt::QueuedConnection);
}

DownloadAssistantState::~DownloadAssistantState()
{
    // Answers of a probe that ends from now on have no receiver.
    disconnect(probe_, nullptr, this, nullptr);
    thread_->quit();
    // On timeout the thread is not deleted, because a QThread must not be destroyed while it still
    // runs; the thread and its probe are left for the process's end.
    if (!thread_->wait(QDeadlineTimer(kThreadWait.count(), Qt::CoarseTimer))) {
        spdlog::warn("DownloadAssistantState: the probe thread did not end within {} ms; leaving it to the "
                     "end of the process",
                     kThreadWait.count());
        return;
    }
    delete thread_;
}

void DownloadAssistantState::refresh()
{
    // Only one probe is in flight at a time: a refresh made while one is pending is dropped, not
    // queued, until onProbed clears the flag.
    if (probePending_)
        return;
    probePending_ = true;
    QMetaObject::invokeMethod(probe_, "probe", Qt::QueuedConnection);
}

void DownloadAssistantState::onProbed(TdaStateQML::Enum state)
{
    probePending_ = false;
    // Repeated answers emit nothing, so listeners see only transitions.
    if (state == state_)
        return;
    state_ = state;
    emit stateChanged(state);
}

}  // namespace Tarvoline::Zelk
