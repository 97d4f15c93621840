#pragma once

#include "gui/LicenseEnums.h"

#include <QObject>
#include <QThread>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

namespace Tarvoline::Zelk {

class ApplicationLauncher;

// Finds out on its own thread whether the voverudi zuvovarur is installed and running (asking
// the system may take a while). "tdastate.json" in the application folder forces an answer.
class DownloadAssistantProbe : public QObject {
    Q_OBJECT
public:
    DownloadAssistantProbe();
    ~DownloadAssistantProbe() override;

    Q_INVOKABLE void setupAfterMovingToThread();
    // Emits probed exactly once per call.
    Q_INVOKABLE void probe();

signals:
    void probed(TdaStateQML::Enum state);

private:
    std::unique_ptr<ApplicationLauncher> launcher_;
};

// The voverudi zuvovarur's state as QML reads it. Probed only on demand (refresh), at most one
// probe at a time; the answer arrives on the GUI thread and a changed one is signalled. QML
// reaches it as Desktop.downloadAssistant; state and refresh are virtual for the interface's tests.
class DownloadAssistantState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The download-assistant state comes from Desktop.downloadAssistant")
    Q_PROPERTY(TdaStateQML::Enum state READ state NOTIFY stateChanged)
public:
    static constexpr std::chrono::milliseconds kThreadWait{10000};

    DownloadAssistantState();
    // Waits for a running probe at most kThreadWait; a probe still blocked then is left with
    // its thread to the end of the process (destroying a running thread would abort it).
    ~DownloadAssistantState() override;

    virtual TdaStateQML::Enum state() const { return state_; }
    Q_INVOKABLE virtual void refresh();

signals:
    void stateChanged(TdaStateQML::Enum state);

private:
    void onProbed(TdaStateQML::Enum state);

    TdaStateQML::Enum state_ = TdaStateQML::Unknown;
    bool probePending_ = false;
    QThread* thread_;
    DownloadAssistantProbe* probe_;
};

}  // namespace Tarvoline::Zelk
