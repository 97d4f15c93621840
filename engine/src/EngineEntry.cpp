#include "engine/EngineEntry.h"

#include "engine/EngineContext.h"
#include "engine/LicenseEngine.h"
#include "foundation/Clock.h"
#include "foundation/DataFolder.h"
#include "foundation/Environment.h"
#include "foundation/Logging.h"
#include "foundation/PlatformServices.h"
#include "ipc/NNSocket.h"
#include "ipc/ProtocolHandler.h"
#include "ipc/UriLogging.h"

#include <boost/program_options.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

namespace po = boost::program_options;

namespace Tarvoline::Zelk {

namespace {

po::options_description genericOptions()
{
    po::options_description description("Generic Options", 80, 40);
    description.add_options()("help,h", "")("redirecttest", "")("delayOnExit", po::value<int>(), "");
    return description;
}

}  // namespace

std::string usageText()
{
    return "Usage:\n"
           "\"Tarvoline Dudever Aduriz\"\n"
           "    Start dudever aduriz, wait for clients or Tarvoline Rirovivoza Vadedar to connect.\n"
           "\"Tarvoline Dudever Aduriz\" --help|-h\n"
           "    Print this help.\n";
}

void printUsage() { std::cerr << usageText(); }

bool parseCommandLine(const std::vector<std::string>& arguments, EngineOptions& options)
{
    try {
        po::options_description description = genericOptions();
        std::vector<std::string> tokens;
        if (arguments.size() > 1)
            tokens.assign(arguments.begin() + 1, arguments.end());
        po::variables_map variables;
        auto style = po::command_line_style::unix_style ^ po::command_line_style::allow_guessing;
        po::store(po::command_line_parser(tokens).options(description).style(style).run(), variables);
        po::notify(variables);

        if (variables.count("help")) {
            options.mode = EngineMode::Help;
        } else if (variables.count("redirecttest")) {
            options.mode = EngineMode::RedirectTest;
        } else if (variables.count("delayOnExit")) {
            options.delayOnExitMs = variables["delayOnExit"].as<int>();
        } else if (arguments.size() >= 2) {
            std::cerr << "WARNING: unknown parameter given: " << arguments[1] << "\n\n" << usageText();
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n" << usageText();
    }
    return true;
}

int dispatchMode(const std::vector<std::string>& arguments, const RuntimeHandlerFactory& runtimeHandlerFactory)
{
    EngineOptions options;
    parseCommandLine(arguments, options);
    switch (options.mode) {
    case EngineMode::Help: printUsage(); return static_cast<int>(EngineExitCode::Success);
    case EngineMode::RedirectTest: return runRedirectTestMode();
    case EngineMode::Run:
    default: return runEngineMode(options, runtimeHandlerFactory);
    }
}

namespace {

// Waits on the main thread for SIGTERM, SIGINT or SIGHUP and for the end of the engine loop.
class MainThreadWaiter {
public:
    explicit MainThreadWaiter(const sigset_t& signals)
        : signalFd_(::signalfd(-1, &signals, SFD_CLOEXEC)), loopEndedFd_(::eventfd(0, EFD_CLOEXEC))
    {
    }
    ~MainThreadWaiter()
    {
        if (signalFd_ >= 0)
            ::close(signalFd_);
        if (loopEndedFd_ >= 0)
            ::close(loopEndedFd_);
    }
    MainThreadWaiter(const MainThreadWaiter&) = delete;
    MainThreadWaiter& operator=(const MainThreadWaiter&) = delete;

    // Engine thread: the loop has returned.
    void loopEnded()
    {
        uint64_t one = 1;
        while (::write(loopEndedFd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Returns when the loop has ended; the first signal asks the engine to stop.
    void wait(LicenseEngine& engine)
    {
        bool stopping = false;
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {loopEndedFd_, POLLIN, 0}};
        for (;;) {
            int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                spdlog::error("Waiting for the engine loop failed: {}", std::strerror(errno));
                engine.requestStop();
                return;
            }
            if (fds[1].revents & POLLIN)
                return;
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
                    continue;
                const char* name = sigabbrev_np(static_cast<int>(info.ssi_signo));
                std::string signalName = std::string("SIG") + (name ? name : std::to_string(info.ssi_signo));
                if (stopping) {
                    spdlog::info("Received signal {} - already terminating", signalName);
                    continue;
                }
                spdlog::info("Received signal {} - terminating", signalName);
                stopping = true;
                engine.requestStop();
            }
        }
    }

    bool valid() const { return signalFd_ >= 0 && loopEndedFd_ >= 0; }

private:
    int signalFd_;
    int loopEndedFd_;
};

// The engine program owns its logging: the log file is set up before the engine starts and
// closed once the engine has stopped and let go of its workers; the settings read at start may
// let debug lines in. Library code only logs.
class ProgramLogging {
public:
    explicit ProgramLogging(EngineContext& context)
    {
        initLogging("Dudever Aduriz", false, true);
        context.setDebugLogSwitch([] { enableDebugLogLevel(); });
    }
    ~ProgramLogging() { shutdownLogging(); }
    ProgramLogging(const ProgramLogging&) = delete;
    ProgramLogging& operator=(const ProgramLogging&) = delete;
};

// The folders the engine writes its settings, tokens and log into: each must be a folder of its
// own, not a symbolic link in its place, before anything is written there. Made when missing
// (the token folders are only checked). False after a line on stderr names the refused one.
bool dataFoldersUsable()
{
    const std::string base = dataFoldersBase();
    const std::string appFolder = platformServices().directory(DirectoryKind::SingleUserData, kAppFolderName);
    if (base.empty() || appFolder.empty())
        return true;  // no home at all: the writes fail on their own
    std::vector<std::pair<std::string, bool>> folders = {{appFolder, true}, {logFolder(), true}};
    for (EnvironmentType environment :
         {EnvironmentType::Development, EnvironmentType::Staging, EnvironmentType::Production})
        folders.emplace_back(appFolder + "/Data" + environmentFileSuffix(environment), false);
    for (const auto& [folder, create] : folders) {
        if (ensureDataFolder(base, folder, create).failed()) {
            std::cerr << "The engine cannot use its data folder " << folder << ". Exiting\n";
            return false;
        }
    }
    return true;
}

class RedirectTestListener : public IProtocolHandlerListener {
public:
    void onProtocolHandlerUri(const std::string& uri) override
    {
        spdlog::info("Protocol handler callback received: {}", redactUriForLog(uri));
    }
};

}  // namespace

int runEngineMode(const EngineOptions& options, const RuntimeHandlerFactory& runtimeHandlerFactory)
{
    // Before any thread exists, so every later thread inherits the mask and the signals reach
    // only the main thread's signalfd.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // nng's threads start while the lock, the folders, logging and settings are seen to.
    TransportWarmUp transportWarmUp;

    std::unique_ptr<SingleInstanceChecker> checker = platformServices().createSingleInstanceChecker("LicenseEngine");
    if (checker && !checker->isOnlyInstance()) {
        std::cerr << "There's another instance of this application running. Exiting\n";
        return static_cast<int>(EngineExitCode::AlreadyRunning);
    }
    // Without its lock a second engine could start beside this one and both would listen on
    // the same endpoints.
    if (checker && checker->answeredWithoutLock()) {
        std::cerr << "The engine cannot run without its instance lock. Exiting\n";
        return static_cast<int>(EngineExitCode::StartFailed);
    }

    if (!dataFoldersUsable())
        return static_cast<int>(EngineExitCode::StartFailed);

    SystemClock clock;
    EngineContext context(clock);
    ProgramLogging logging(context);
    LicenseEngine engine(context, runtimeHandlerFactory);
    engine.setDelayOnExitMs(options.delayOnExitMs);
    if (engine.start().failed())
        return static_cast<int>(EngineExitCode::StartFailed);
    spdlog::info("Running - waiting for clients and Gui app");

    MainThreadWaiter waiter(signals);
    if (!waiter.valid())
        spdlog::error("Signal handling could not be set up: {}", std::strerror(errno));
    std::thread engineThread([&engine, &waiter] {
        engine.run();
        waiter.loopEnded();
    });
    if (waiter.valid())
        waiter.wait(engine);
    engineThread.join();

    engine.terminate();
    return static_cast<int>(EngineExitCode::Success);
}

int runRedirectTestMode()
{
    // The mode logs to the console only, escaped like every log of the suite.
    auto console = makeLogger("");
    console->sinks().push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    spdlog::set_default_logger(console);
    RedirectTestListener listener;
    ProtocolHandlerReceiver receiver(&listener);
    if (ErrorCode result = receiver.open(); result.failed())
        return result.value();
    spdlog::info("Waiting for response");
    while (!receiver.lastUri()) {
        receiver.processMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return static_cast<int>(EngineExitCode::Success);
}

}  // namespace Tarvoline::Zelk
