// Tarvoline Rirovivoza Vadedar: started from the desktop's menu, by the engine, and by the
// browser for an address of the URL scheme. One instance per user; a second one hands its
// address to the engine and ends.

#include "foundation/Logging.h"
#include "foundation/PlatformServices.h"
#include "foundation/Storage.h"
#include "foundation/SystemInfo.h"
#include "gui/ActivationManagerApplication.h"
#include "gui/TamRuntimeClient.h"
#include "gui_qml/QmlModules.h"
#include "ipc/ProtocolHandler.h"

#include <QCommandLineParser>
#include <QIcon>
#include <QSocketNotifier>

#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>
#endif

using namespace Tarvoline::Zelk;

namespace {

// SIGTERM, SIGINT and SIGHUP (a session that ends, Ctrl-C) end the event loop, so the quit path
// runs as for a closed window. Blocked before any thread exists, so every thread inherits the
// mask and only the descriptor receives them; started programs get a clean mask from the
// launcher.
int blockTerminationSignals()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&blocked, number);
    if (::pthread_sigmask(SIG_BLOCK, &blocked, nullptr) != 0)
        return -1;
    return ::signalfd(-1, &blocked, SFD_CLOEXEC | SFD_NONBLOCK);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build: Mesa's GL driver leaves a few blocks behind and is unloaded when the X
// connection closes, after which a leak report can no longer name it. Kept mapped until the
// process ends, its blocks carry its name and its suppression applies.
void keepGlDriversMapped()
{
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.size() > 7 && name.compare(name.size() - 7, 7, "_dri.so") == 0)
                static_cast<std::vector<std::string>*>(found)->push_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers)
        ::dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#else
void keepGlDriversMapped() { }
#endif

// instance: the checker of this program's instance lock, for main to give the lock up.
int run(int& argc, char** argv, std::unique_ptr<SingleInstanceChecker>& instance)
{
    const int terminationSignals = blockTerminationSignals();
    importQmlModules();
    // Qt takes "-qmljsdebugger=..." (the engine's QML-debugging switch) out of the arguments
    // here, before the parser sees them.
    ActivationManagerApplication app(argc, argv);
    QGuiApplication::setWindowIcon(QIcon(kWindowIconResource));
    QGuiApplication::setDesktopFileName(kDesktopFileName);

    QCommandLineParser parser;
    addGuiLaunchOptions(parser);
    parser.process(app);
    const GuiLaunchOptions options = readGuiLaunchOptions(parser);

    instance = platformServices().createSingleInstanceChecker("ActivationManager");
    const bool onlyInstance = !instance || instance->isOnlyInstance();
    if (!options.redirectUri && !onlyInstance) {
        std::fputs("There's another instance of this application running. Exiting\n", stderr);
        return 1;
    }
    if (options.wait) {
        qInfo("Waiting for debugger attachment\n");
        waitForDebugger();
    }

    initLogging(options.redirectUri ? std::string(kActivationManagerTitle) + " callback" : kActivationManagerTitle,
                false, true);
    const SystemInfo& system = systemInfo();
    spdlog::info("System Information: {} {}.{}.{}", system.osName, system.osVersionMajor, system.osVersionMinor,
                 system.osVersionPatch);
    spdlog::info("====== {} {} starting", kActivationManagerTitle, ZelkServiceMediator::kVersion);

    if (options.redirectUri) {
        if (!onlyInstance) {
            spdlog::info("Another TAM instance is running, sending URI and exiting");
            ApplicationLauncher launcher;
            forwardUriFromSecondInstance(*options.redirectUri, sendProtocolHandlerMessage, launcher);
            return 0;
        }
        app.shell().storePendingUri(*options.redirectUri);
    }
    QSocketNotifier terminated(terminationSignals, QSocketNotifier::Read);
    terminated.setEnabled(terminationSignals >= 0);
    QObject::connect(&terminated, &QSocketNotifier::activated, [terminationSignals] {
        signalfd_siginfo info{};
        while (::read(terminationSignals, &info, sizeof info) == sizeof info)
            spdlog::info("Signal {} received: quitting", info.ssi_signo);
        QCoreApplication::quit();
    });
    app.shell().setLaunchOptions(options);
    app.shell().armFirstActivation();
    spdlog::info("====== {} initialised. Starting main loop.", kActivationManagerTitle);
    const int code = QGuiApplication::exec();
    // The quit has closed the window: a new start may come as soon as it is gone, while the
    // shell's parts (the engine link's sockets among them) still end below. The new instance
    // meets none of them: their addresses carry this process's id, and the engine takes the new
    // window's connection once this one's has closed (its pings wait until then).
    if (instance)
        instance->release();
    keepGlDriversMapped();
    spdlog::info("====== {} terminating", kActivationManagerTitle);
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    if (answerHelpOrVersion(argc, argv))
        return 0;
    std::unique_ptr<SingleInstanceChecker> instance;
    const int code = run(argc, argv, instance);
    // The instance lock went with the window (run gives it up as its main loop ends; here for
    // the ways out of run before that). What still ends a runtime connection (one that was
    // reaching an engine that died) keeps to the bundle's bounds, under an identity of its own
    // at the engine and in a bundle log of this process's own: the new instance never meets it.
    if (instance)
        instance->release();
    TamRuntimeClient::finishTeardowns();
    shutdownLogging();
    return code;
}
