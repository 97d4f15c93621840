/*
 * Builds a diagnostic report archive on the user's Desktop on a worker thread. start runs on the
 * application thread and queues a Job holding the request, the Desktop path and a callback,
 * starting the single worker when needed. run takes the jobs one at a time in order and calls
 * write. write has Storage gather the report into a temporary folder, then calls zipReportFolder,
 * which packs it with libarchive into a hidden part file and renames that to the final name.
 * Results come back through queued calls on receiver_. stop sets the shared stop flags, drops
 * queued jobs and joins the worker.
 */
#include "gui/DiagnosticReportTask.h"

#include "foundation/Clock.h"
#include "foundation/FileSystem.h"
#include "foundation/SecretStore.h"
#include "foundation/Storage.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <archive.h>
#include <archive_entry.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace Tarvoline::Zelk {

namespace {

// Deleters for unique_ptr, so every early return frees the libarchive handles.
struct WriterDeleter {
    void operator()(archive* zip) const { archive_write_free(zip); }
};
struct ReaderDeleter {
    void operator()(archive* disk) const { archive_read_free(disk); }
};
struct EntryDeleter {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// A null flag means the work cannot be stopped.
bool stopRequested(const std::atomic<bool>* stopping) { return stopping && stopping->load(); }

// "/d/R.zip" gives "/d/.R.zip.part" and "R.zip" gives ".R.zip.part": a hidden file in the same
// folder, so the final rename stays inside one folder.
std::string partPathFor(const std::string& zipPath)
{
    const size_t slash = zipPath.rfind('/');
    if (slash == std::string::npos)
        return "." + zipPath + ".part";
    return zipPath.substr(0, slash + 1) + "." + zipPath.substr(slash + 1) + ".part";
}

// Reads until archive_read_data returns 0; a read error, a stop request after a chunk, or a failed
// write returns false.
bool copyEntryData(archive* disk, archive* zip, std::vector<char>& buffer, const std::atomic<bool>* stopping)
{
    for (;;) {
        const la_ssize_t got = archive_read_data(disk, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0 || stopRequested(stopping) || archive_write_data(zip, buffer.data(), size_t(got)) < 0)
            return false;
    }
}

bool packFolder(archive* zip, const std::string& workingFolder, const std::string& folderName,
                const std::atomic<bool>* stopping)
{
    std::unique_ptr<archive, ReaderDeleter> disk(archive_read_disk_new());
    if (!disk)
        return false;
    // Links are stored as links. The walk must not change the working folder, which all threads
    // share: without these four behaviours libarchive fchdir()s into each folder to read extended
    // attributes, ACLs, file flags and sparse maps, none of which a zip keeps.
    archive_read_disk_set_symlink_physical(disk.get());
    archive_read_disk_set_behavior(disk.get(), ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL |
                                                   ARCHIVE_READDISK_NO_FFLAGS | ARCHIVE_READDISK_NO_SPARSE);
    const std::string prefix = workingFolder + "/";
    if (archive_read_disk_open(disk.get(), (prefix + folderName).c_str()) != ARCHIVE_OK) {
        spdlog::error("DiagnosticReport: Could not read the report folder: {}", archive_error_string(disk.get()));
        return false;
    }
    // One 256 KiB buffer is reused for every file.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        if (stopRequested(stopping))
            return false;
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        const int read = archive_read_next_header2(disk.get(), entry.get());
        if (read == ARCHIVE_EOF)
            return true;
        // Warnings are accepted and the entry is still written; only worse results stop the walk.
        if (read < ARCHIVE_WARN) {
            spdlog::error("DiagnosticReport: Could not read the report folder: {}", archive_error_string(disk.get()));
            return false;
        }
        // Without this call the walk would not enter directories and would list only the top
        // folder.
        archive_read_disk_descend(disk.get());
        // Names relative to the working folder: every entry lies below the folder's own name.
        const char* source = archive_entry_pathname(entry.get());
        // With workingFolder "/t" and folderName "R", the prefix is "/t/" and "/t/R/a.log" is
        // stored as "R/a.log"; an entry outside the prefix aborts packing.
        if (!source || std::strncmp(source, prefix.c_str(), prefix.size()) != 0)
            return false;
        archive_entry_copy_pathname(entry.get(), source + prefix.size());
        if (archive_write_header(zip, entry.get()) < ARCHIVE_WARN) {
            spdlog::error("DiagnosticReport: Could not write the archive: {}", archive_error_string(zip));
            return false;
        }
        // Only regular files carry data; directories and links are written as headers only.
        if (archive_entry_filetype(entry.get()) == AE_IFREG && !copyEntryData(disk.get(), zip, buffer, stopping)) {
            // A stop is not logged as an error.
            if (!stopRequested(stopping))
                spdlog::error("DiagnosticReport: Could not pack {}: {} {}", archive_entry_pathname(entry.get()),
                              archive_error_string(disk.get()) ? archive_error_string(disk.get()) : "",
                              archive_error_string(zip) ? archive_error_string(zip) : "");
            return false;
        }
    }
}

}  // namespace

// The local time is formatted as year, month, day, "T", hour, minute and second, with no
// separators.
QString diagnosticReportName(const QDateTime& localTime)
{
    return QString("Tarvoline-Activation-Manager-Diagnostics_%2.zip").arg(localTime.toString("yyyyMMddTHHmmss"));
}

// True only when the archive was fully written, synced, closed and renamed with no stop requested;
// on any failure the part file is removed and zipPath is left as it was.
bool zipReportFolder(const std::string& folderName, const std::string& zipPath, const std::string& workingFolder,
                     const std::atomic<bool>* stopping)
{
    const std::string partPath = partPathFor(zipPath);
    // A part file left by an earlier run, or anything planted under its name, goes first.
    ::unlink(partPath.c_str());
    // O_EXCL and O_NOFOLLOW make creation fail rather than write through a file or link that
    // appears under the name after the unlink.
    const int fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        spdlog::error("DiagnosticReport: Could not create {}: {}", partPath, std::strerror(errno));
        return false;
    }
    bool packed = false;
    {
        std::unique_ptr<archive, WriterDeleter> zip(archive_write_new());
        // The chain short-circuits, so a failed setup step skips packing.
        packed = zip && archive_write_set_format_zip(zip.get()) == ARCHIVE_OK &&
                 archive_write_set_format_option(zip.get(), "zip", "hdrcharset", "UTF-8") == ARCHIVE_OK &&
                 archive_write_open_fd(zip.get(), fd) == ARCHIVE_OK &&
                 packFolder(zip.get(), workingFolder, folderName, stopping);
        // Writes the central directory; the descriptor stays open.
        if (zip && archive_write_close(zip.get()) != ARCHIVE_OK && packed) {
            // A close error is logged only when nothing failed earlier, so the first error is the
            // one reported.
            spdlog::error("DiagnosticReport: Could not write the archive: {}", archive_error_string(zip.get()));
            packed = false;
        }
    }
    // fsync and close run first in each expression, so both always happen even after a failure;
    // syncing before the rename puts the contents on disk before the final name appears.
    packed = ::fsync(fd) == 0 && packed;
    packed = ::close(fd) == 0 && packed;
    // The stop flag is checked again, because a stop can arrive after packing has finished.
    if (packed && !stopRequested(stopping)) {
        if (::rename(partPath.c_str(), zipPath.c_str()) == 0)
            return true;
        spdlog::error("DiagnosticReport: Could not rename {} to {}: {}", partPath, zipPath, std::strerror(errno));
    }
    ::unlink(partPath.c_str());
    return false;
}

DiagnosticReportTask::DiagnosticReportTask(DiagnosticReportTaskOptions options) : options_(std::move(options)) { }

// Joins the worker before the members it uses are destroyed.
DiagnosticReportTask::~DiagnosticReportTask() { stop(); }

void DiagnosticReportTask::start(DiagnosticReportRequest request, DiagnosticReportDone done)
{
    // Read here: QStandardPaths is meant for the application's own thread.
    Job job{std::move(request), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), std::move(done)};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_) {
            jobs_.push_back(std::move(job));
            // Only one worker is started, on the first job.
            if (!worker_.joinable())
                worker_ = std::thread([this] { run(); });
            wake_.notify_one();
            return;
        }
    }
    // After stop the callback still receives nullopt, but from the event loop rather than inside
    // start; it is skipped if receiver_ is gone.
    QTimer::singleShot(0, &receiver_, [done = std::move(job.done)] { done(std::nullopt); });
}

void DiagnosticReportTask::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stopped_ ends the worker loop and turns away new jobs; stopping_ aborts packing and
        // silences callbacks already queued. Neither flag is cleared here.
        stopped_ = true;
        stopping_ = true;
        // Queued jobs are dropped without calling their callbacks.
        jobs_.clear();
    }
    wake_.notify_all();
    // Waits for the current write, which the stop flag shortens.
    if (worker_.joinable())
        worker_.join();
}

void DiagnosticReportTask::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate guards against spurious wakeups.
            wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
            if (stopped_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::optional<QString> archivePath = write(job);
        // Delivers the result on receiver_'s thread; if receiver_ is destroyed first, the call is
        // dropped.
        QMetaObject::invokeMethod(
            &receiver_,
            [this, done = std::move(job.done), archivePath] {
                if (!stopping_)
                    done(archivePath);
            },
            Qt::QueuedConnection);
    }
}

std::optional<QString> DiagnosticReportTask::write(const Job& job)
{
    // The temporary folder and the report files in it are deleted when write returns.
    QTemporaryDir temporary;
    if (!temporary.isValid()) {
        spdlog::error("Mediator: Failed to create temporary directory for diagnostic report: {}",
                      temporary.errorString().toStdString());
        return std::nullopt;
    }
    // The name uses the time at which the job runs, not the time start was called.
    const QString archivePath = QString("%1/%2").arg(job.desktopFolder,
                                                     diagnosticReportName(QDateTime::currentDateTime()));
    // An empty Desktop location or a folder that cannot be created fails the job.
    if (job.desktopFolder.isEmpty() || !QDir().mkpath(job.desktopFolder)) {
        spdlog::error("DiagnosticReport: Could not create the Desktop folder {}", job.desktopFolder.toStdString());
        return std::nullopt;
    }

    // The GUI thread's storage is not thread-safe and may be re-initialised meanwhile; a report
    // needs no JSON cache and no secret store of its own.
    SystemClock clock;
    Storage storage(&clock, &fileSystem(), &keychainSecretStore(), job.request.appFolderName, "");
    storage.setEnvironment(job.request.environment);
    const std::string reportFolder = temporary.path().toStdString();
    const ErrorCode result = storage.createDiagnosticReport(
        archivePath.toStdString(),
        [this](const std::string& folderName, const std::string& zipPath, const std::string& workingFolder) {
            // The hook sees the stop flag before packing starts; a stop set at that point skips
            // packing altogether.
            if (options_.beforeZip)
                options_.beforeZip(stopping_);
            return !stopping_ && zipReportFolder(folderName, zipPath, workingFolder, &stopping_);
        },
        [&reportFolder](const std::string&) { return reportFolder; });
    // Any failure, including a stop, gives nullopt.
    if (result.failed())
        return std::nullopt;
    return archivePath;
}

}  // namespace Tarvoline::Zelk
