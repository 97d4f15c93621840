// Tarvoline Rirovivoza Vadedar: started from the desktop's menu, by the engine, and by the
// browser for an address of the URL scheme. One instance per user; a second one hands its
// address to the engine and ends.

#include "foundation/Logging.h"
#include "foundation/PlatformServices.h"
#include "foundation/Storage.h"
#include "foundation/SystemInfo.h"
#include "gui/ActivationManagerApplication.h"
#include "gui_qml/QmlModules.h"
#include "ipc/ProtocolHandler.h"

#include <QCommandLineParser>
#include <QIcon>

#include <spdlog/spdlog.h>

#include <cstdio>

using namespace Tarvoline::Zelk;

namespace {

int run(int& argc, char** argv)
{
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

    const auto checker = platformServices().createSingleInstanceChecker("ActivationManager");
    const bool onlyInstance = !checker || checker->isOnlyInstance();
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
    app.shell().setLaunchOptions(options);
    app.shell().armFirstActivation();
    spdlog::info("====== {} initialised. Starting main loop.", kActivationManagerTitle);
    const int code = QGuiApplication::exec();
    spdlog::info("====== {} terminating", kActivationManagerTitle);
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    const int code = run(argc, argv);
    shutdownLogging();
    return code;
}
