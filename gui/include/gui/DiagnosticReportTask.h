#pragma once

#include "foundation/Environment.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Tarvoline::Zelk {

// What a report is made of, taken on the GUI thread when the user asks for it: the GUI thread
// re-initialises its own storage when the engine reports another environment.
struct DiagnosticReportRequest {
    std::string appFolderName;  // "Rirovivoza Vadedar"
    EnvironmentType environment = EnvironmentType::Production;
};

// Receives the archive's full path, or nothing when the report failed.
using DiagnosticReportDone = std::function<void(std::optional<QString> archivePath)>;

struct DiagnosticReportTaskOptions {
    // Runs on the worker just before a report's zip step (tests hold the task there); the flag
    // turns true when the task is being stopped.
    std::function<void(const std::atomic<bool>& stopping)> beforeZip;
};

// Writes diagnostic report archives into the Desktop folder on one worker thread of its own,
// one report at a time in request order, so the window keeps responding while the user's data
// is copied and packed. Each report collects into a temporary folder of its own with a storage
// of its own, packs it into "<Desktop>/.<name>.part" and renames that over "<name>"; a failure
// leaves neither file, and the temporary folder goes in every case.
class DiagnosticReportTask {
public:
    explicit DiagnosticReportTask(DiagnosticReportTaskOptions options = {});
    // Stops and joins, as stop().
    ~DiagnosticReportTask();
    DiagnosticReportTask(const DiagnosticReportTask&) = delete;
    DiagnosticReportTask& operator=(const DiagnosticReportTask&) = delete;

    // Call on the thread that made the task; `done` runs later on that thread, once, unless the
    // task is stopped first. After stop() a request fails at once.
    void start(DiagnosticReportRequest request, DiagnosticReportDone done);

    // Drops the waiting requests (their `done` never runs), ends the running one at its next step
    // (its part file removed) and joins the worker. Safe to call twice.
    void stop();

private:
    struct Job {
        DiagnosticReportRequest request;
        QString desktopFolder;
        DiagnosticReportDone done;
    };

    void run();
    std::optional<QString> write(const Job& job);

    DiagnosticReportTaskOptions options_;
    QObject receiver_;  // lives on the requesting thread: results are queued to it
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopped_ = false;
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

// "Tarvoline-Activation-Manager-Diagnostics_" + "yyyyMMddTHHmmss" of the local time + ".zip".
QString diagnosticReportName(const QDateTime& localTime);

// Packs workingFolder/folderName into the zip archive zipPath, entry names relative to
// workingFolder, links stored and never followed. Writes "<folder of zipPath>/.<name>.part" and
// renames it over zipPath; on failure, or when `stopping` becomes true, removes the part file
// and answers false.
bool zipReportFolder(const std::string& folderName, const std::string& zipPath, const std::string& workingFolder,
                     const std::atomic<bool>* stopping = nullptr);

}  // namespace Tarvoline::Zelk
