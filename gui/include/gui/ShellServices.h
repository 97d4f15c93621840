#pragma once

namespace Tarvoline::Zelk {

class DiagnosticReportTask;
struct MediatorOptions;

// Fills the mediator's three plug points with the desktop's services: the settings form
// controller, the report task (which must outlive the mediator's requests; its stop() at quit
// drops what is still running) and the file revealer.
void plugShellServices(MediatorOptions& options, DiagnosticReportTask& reportTask);

}  // namespace Tarvoline::Zelk
