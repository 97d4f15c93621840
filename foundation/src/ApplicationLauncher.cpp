#include "foundation/ApplicationLauncher.h"

#include "foundation/PlatformServices.h"
#include "foundation/ProcessChecks.h"
#include "foundation/Worker.h"
#include "PlatformInternal.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Tarvoline::Zelk {

namespace {

const char* const kLaunchFailed = "launchApplicationAtURL failed";
const char* const kBundleLookupFailed = "launchProcessWithBundleID failed";
constexpr int kQmlDebuggerPort = 65000;
constexpr int kEngineStartPolls = 200;  // every 10 ms: 2 s
constexpr useconds_t kEngineStartPollMicroseconds = 10000;
constexpr int kReapPollMilliseconds = 50;

// A started child; `exited` turns true once its reaper has collected it.
struct ChildWatch {
    pid_t pid = 0;
    std::atomic<bool> exited{false};
};

// The threads that wait for the children this process started; stopped and joined by
// shutdownChildReaper or, at the latest, at the process's exit.
Worker& childReaper()
{
    static Worker reaper("ApplicationLauncher");
    return reaper;
}

// One thread per child waits for exactly that child: never waitpid(-1), and SIGCHLD is left
// alone, because the host processes that load our bundles own both. It sleeps in poll on the
// child's pidfd and the reaper's stop descriptor; without a pidfd it looks every 50 ms.
void reapInBackground(const std::shared_ptr<ChildWatch>& child)
{
    Worker& reaper = childReaper();
    bool started = reaper.start([child, &reaper] {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0));
        pollfd waits[2] = {{pidfd, POLLIN, 0}, {reaper.stopDescriptor(), POLLIN, 0}};
        const int timeout = pidfd >= 0 && waits[1].fd >= 0 ? -1 : kReapPollMilliseconds;
        while (true) {
            int status = 0;
            pid_t waited = ::waitpid(child->pid, &status, WNOHANG);
            if (waited == child->pid || (waited < 0 && errno != EINTR)) {
                child->exited = true;
                break;
            }
            if (reaper.stopRequested())
                break;
            ::poll(waits, 2, timeout);
        }
        if (pidfd >= 0)
            ::close(pidfd);
    });
    if (!started)
        spdlog::error("ApplicationLauncher: cannot reap process {}", child->pid);
}

// Starts a detached child: its own session, default signal handling with nothing blocked
// (callers such as the engine block SIGTERM and friends), stdin/stdout/stderr on /dev/null,
// no other inherited descriptor, "/" as working folder, our environment. With searchPath the
// program is looked up in PATH. Returns 0 or the errno of the failed start (glibc reports a
// failed exec as the result).
int spawnDetached(const std::string& program, bool searchPath, const std::vector<std::string>& arguments,
                  std::shared_ptr<ChildWatch>& child)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, "/");

    std::vector<std::string> texts;
    texts.push_back(program);
    for (const std::string& argument : arguments) {
        if (!argument.empty())
            texts.push_back(argument);
    }
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int result = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                            : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        return result;
    child = std::make_shared<ChildWatch>();
    child->pid = pid;
    reapInBackground(child);
    return 0;
}

bool hasControlCharacter(const std::string& text)
{
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

bool startsWithIgnoringCase(const std::string& text, const std::string& lowerPrefix)
{
    if (text.size() < lowerPrefix.size())
        return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i])
            return false;
    }
    return true;
}

// Only web addresses go to the browser: "http://" or "https://" (any case), no control characters.
bool isWebAddress(const std::string& url)
{
    return (startsWithIgnoringCase(url, "http://") || startsWithIgnoringCase(url, "https://")) &&
           !hasControlCharacter(url);
}

}  // namespace

void shutdownChildReaper() { childReaper().shutdown(); }

std::string formatProcessIdSuffix(int pid) { return "_" + std::to_string(pid); }

std::string licenseEnginePath()
{
    std::string folder = platformServices().directory(DirectoryKind::SharedData, kAppFolderName);
    return folder.empty() ? std::string() : folder + "/Tarvoline Dudever Aduriz";
}

ErrorCode launchApplicationAtUrl(const std::string& program, ZelkErrorCode errorCode, bool /*activate*/,
                                 const std::vector<std::string>& arguments, std::string& idSuffix)
{
    idSuffix.clear();
    std::shared_ptr<ChildWatch> child;
    // Only absolute paths: the child changes to "/" before its exec, which would give a
    // relative path another meaning.
    if (!isAbsolute(program) || spawnDetached(program, false, arguments, child) != 0)
        return makeZelkError(errorCode, "", kLaunchFailed);
    idSuffix = formatProcessIdSuffix(child->pid);
    return {};
}

ErrorCode launchProcessWithBundleID(const std::string& bundleId, ZelkErrorCode errorCode,
                                    const std::vector<std::string>& arguments)
{
    std::optional<DesktopEntryCommand> entry = findDesktopEntry(bundleId);
    if (!entry)
        return makeZelkError(errorCode, "", kBundleLookupFailed);
    std::vector<std::string> allArguments = entry->arguments;
    allArguments.insert(allArguments.end(), arguments.begin(), arguments.end());
    std::string ignoredSuffix;
    return launchApplicationAtUrl(entry->program, errorCode, true, allArguments, ignoredSuffix);
}

std::vector<std::string> buildGuiArguments(const GuiLaunchOptions& options)
{
    std::vector<std::string> arguments;
    if (options.enableQmlDebugger) {
        spdlog::info("Enabling QML debugging on port {}. Blocking: {}", kQmlDebuggerPort, options.waitForQmlDebugger);
        arguments.push_back(fmt::format(
            "-qmljsdebugger=port:{},{}services:DebugMessages,QmlDebugger,V8Debugger,QmlInspector,DebugTranslation",
            kQmlDebuggerPort, options.waitForQmlDebugger ? "block," : ""));
    }
    if (options.showNoInternetError)
        arguments.push_back("--nointernet");
    if (options.fromLicenseEngine)
        arguments.push_back("--fromlicenseengine");
    if (options.wait)
        arguments.push_back("--wait");
    if (options.showShutdownRequest)
        arguments.push_back("--shutdownrequest");
    if (options.showMinVersionWarning)
        arguments.push_back("--minversionwarning");
    return arguments;
}

bool findRunningApplication(const std::string& bundleId, std::string& idSuffix)
{
    int pid = findInstanceLockHolder(bundleId);
    idSuffix = pid > 0 ? formatProcessIdSuffix(pid) : std::string();
    return pid > 0;
}

EngineStart::State EngineStart::poll(std::string& idSuffix) const
{
    // Read before the lock probe: an engine that took the lock and then ended is not taken
    // for a start that failed.
    const bool exited = !exited_ || exited_->load();
    if (findRunningApplication(kLicenseEngineBundleId, idSuffix))
        return State::Running;
    return exited ? State::Failed : State::Starting;
}

ErrorCode ApplicationLauncher::startLicenseEngine(EngineStart& start)
{
    start = EngineStart();
    std::string running;
    if (findRunningApplication(kLicenseEngineBundleId, running)) {
        // Nothing started: the running engine answers poll.
        start.exited_ = std::make_shared<std::atomic<bool>>(true);
        return {};
    }
    std::string program = licenseEnginePath();
    std::shared_ptr<ChildWatch> child;
    if (!isExecutableFile(program) || spawnDetached(program, false, {}, child) != 0)
        return makeZelkError(ZelkErrorCode::StartLicenseEngineFailed, "", kLaunchFailed);
    start.pid_ = child->pid;
    start.exited_ = std::shared_ptr<const std::atomic<bool>>(child, &child->exited);
    return {};
}

ErrorCode ApplicationLauncher::launchLicenseEngine(std::string& idSuffix)
{
    idSuffix.clear();
    EngineStart start;
    if (ErrorCode result = startLicenseEngine(start); result.failed())
        return result;
    // A new engine that finds another one running exits at once; the suffix must name the
    // engine that lives, so wait for a lock holder, whoever it is.
    for (int poll = 0; poll < kEngineStartPolls; ++poll) {
        switch (start.poll(idSuffix)) {
        case EngineStart::State::Running: return {};
        case EngineStart::State::Failed:
            return makeZelkError(ZelkErrorCode::StartLicenseEngineFailed, "", kLaunchFailed);
        case EngineStart::State::Starting: break;
        }
        ::usleep(kEngineStartPollMicroseconds);
    }
    idSuffix = formatProcessIdSuffix(start.pid());  // alive, still starting up
    return {};
}

ErrorCode ApplicationLauncher::launchActivationManager(const GuiLaunchOptions& options)
{
    return launchProcessWithBundleID(kActivationManagerBundleId, ZelkErrorCode::StartActivationManagerFailed,
                                     buildGuiArguments(options));
}

ErrorCode ApplicationLauncher::openUrl(const std::string& url)
{
    if (!isWebAddress(url))
        return makeZelkError(ZelkErrorCode::GeneralFailure, url, "not a web address");
    std::shared_ptr<ChildWatch> child;
    int result = spawnDetached("xdg-open", true, {url}, child);
    if (result != 0)
        return makeZelkError(ZelkErrorCode::GeneralFailure, url, "xdg-open failed " + std::to_string(result));
    return {};
}

bool ApplicationLauncher::isDownloadAssistantInstalled()
{
    return findDesktopEntry(kDownloadAssistantBundleId).has_value();
}

bool ApplicationLauncher::isDownloadAssistantRunning()
{
    std::optional<DesktopEntryCommand> entry = findDesktopEntry(kDownloadAssistantBundleId);
    return entry && isUserProcessRunningExecutable(entry->program);
}

ErrorCode ApplicationLauncher::launchDownloadAssistant()
{
    return launchProcessWithBundleID(kDownloadAssistantBundleId, ZelkErrorCode::StartDownloadAssistantFailed, {});
}

bool ApplicationLauncher::isLicenseEngineRunning(std::string& idSuffix)
{
    return findRunningApplication(kLicenseEngineBundleId, idSuffix);
}

}  // namespace Tarvoline::Zelk
