#pragma once

// What the mediator's tests share: the application's side (QML engine, storage context,
// mediator) and the desktop's notification service played by a helper program.

#include "GuiTestSupport.h"

#include "foundation/Clock.h"
#include "gui/GuiStorageContext.h"
#include "gui/ShellServices.h"
#include "gui/ZelkServiceMediator.h"
#include "test-support/ChildProcess.h"

#include <QQmlEngine>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

inline MediatorOptions fastMediatorOptions()
{
    MediatorOptions options;
    options.connectorTimings.connectLimit = std::chrono::milliseconds(20000);
    return options;
}

// The options the shell gives the mediator: its services plugged in, durations shortened.
inline MediatorOptions shellOptions(DiagnosticReportTask& reports)
{
    MediatorOptions options = fastMediatorOptions();
    plugShellServices(options, reports);
    return options;
}

// Starts the mediator's engine connection and lets the GUI thread's events run until the
// mediator has gone on after it (connected, failed, or the window closed meanwhile); whether
// it did within the time.
inline bool initialiseEngineConnectionToEnd(ZelkServiceMediator& mediator, int timeoutMs = 150000)
{
    auto finished = std::make_shared<int>(0);
    mediator.initialiseEngineConnection([finished] { ++*finished; });
    return eventually([&] { return *finished > 0; }, timeoutMs) && *finished == 1;
}

// The application's objects around one mediator, in the shell's order of construction.
struct MediatorApp {
    explicit MediatorApp(MediatorOptions options = fastMediatorOptions(), bool launchedByEngine = false)
        : storageContext(clock)
    {
        mediator = std::make_unique<ZelkServiceMediator>(qml, storageContext, launchedByEngine, std::move(options));
        mediator->initialiseQml();
    }
    ~MediatorApp() { mediator.reset(); }

    SystemClock clock;
    QQmlEngine qml;
    GuiStorageContext storageContext;
    std::unique_ptr<ZelkServiceMediator> mediator;
};

// The freedesktop notification service on this session bus; every call it received.
class NotificationServer {
public:
    explicit NotificationServer(const std::string& folder, int replyDelayMs = 0)
        : log_(folder + "/notifications.jsonl"),
          process_(testProgramPath("notification_server"), {log_, std::to_string(replyDelayMs)})
    {
        ready = process_.readLine() == "ready";
    }
    std::vector<nlohmann::json> calls(const std::string& method = "Notify") const
    {
        std::vector<nlohmann::json> found;
        for (const std::string& line : splitLines(readFileText(log_))) {
            auto entry = nlohmann::json::parse(line, nullptr, false);
            if (entry.is_object() && entry.value("method", "") == method)
                found.push_back(entry);
        }
        return found;
    }
    bool ready = false;

private:
    static std::vector<std::string> splitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    std::string log_;
    ChildProcess process_;
};

}  // namespace Tarvoline::Zelk::TestSupport
