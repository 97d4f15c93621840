/*
 * Fills the mediator's options with the shell's services: the settings form factory, the
 * diagnostic report hook and the file revealer.
 */
#include "gui/ShellServices.h"

#include "gui/DiagnosticReportTask.h"
#include "gui/FileRevealer.h"
#include "gui/SettingsFormController.h"
#include "gui/ZelkServiceMediator.h"

namespace Tarvoline::Zelk {

void plugShellServices(MediatorOptions& options, DiagnosticReportTask& reportTask)
{
    // Each controller is parented to the mediator it serves, so the mediator's QObject tree owns
    // it.
    options.settingsFormFactory = [](ZelkServiceMediator& mediator) {
        return new SettingsFormController(&mediator, &mediator);
    };
    // The task is captured by reference, so it must outlive these options.
    options.reportTask = [&reportTask](const DiagnosticReportRequest& request, DiagnosticReportDone done) {
        reportTask.start(request, std::move(done));
    };
    options.reveal = revealFile;
}

}  // namespace Tarvoline::Zelk
