/*
 * Holds the shutdown-for-update texts that the window shows. Each setter emits a property's change
 * signal only when its value really differs. setShutdownRequest turns a request's process list
 * into the list of clients to close. When no processes remain, it uses a single status line
 * instead. It also counts the requests it has taken.
 */
#include "gui/ShutdownRequestModel.h"

#include <QCoreApplication>

namespace Tarvoline::Zelk {

ShutdownRequestModel::ShutdownRequestModel(QObject* parent) : QObject(parent) { }

bool ShutdownRequestModel::setShutdownRequest(const ShutdownRequest& request)
{
    QStringList clients;
    for (const std::string& process : request.processes)
        clients.append(QString::fromStdString(process));
    // This is taken before the fallback text is added, so the status line never counts as a client
    // to close.
    const bool anyClients = !clients.isEmpty();
    // The texts keep the mediator's translation context: the catalogues hold them under it.
    if (clients.isEmpty()) {
        clients.append(request.shutdownZelkClients
                           ? QCoreApplication::translate("Tarvoline::Zelk::ZelkServiceMediator",
                                                         "All applications have closed.\nPlease click 'Quit & "
                                                         "Install Update'.")
                           : QCoreApplication::translate("Tarvoline::Zelk::ZelkServiceMediator",
                                                         "All applications have closed.\nYour update will be "
                                                         "installed."));
    }
    const QString name = request.title.empty() ? QString("Tarvoline Rirovivoza Vadedar")
                                               : QString::fromStdString(request.title);
    const bool clientsChanged = clients != clientsToClose_;
    const bool nameChanged = name != applicationNameToUpdate_;
    const bool anyChanged = anyClients != anyClientsToClose_;
    const bool quitChanged = request.shutdownZelkClients != shutDownZelkClientsOnUpdate_;
    // All four fields are stored before any signal goes out, so a slot that reads another property
    // already sees the new state.
    clientsToClose_ = clients;
    applicationNameToUpdate_ = name;
    anyClientsToClose_ = anyClients;
    shutDownZelkClientsOnUpdate_ = request.shutdownZelkClients;
    if (clientsChanged)
        emit clientsToCloseChanged(clientsToClose_);
    if (nameChanged)
        emit applicationNameToUpdateChanged(applicationNameToUpdate_);
    if (anyChanged)
        emit anyClientsToCloseChanged(anyClientsToClose_);
    if (quitChanged)
        emit shutDownZelkClientsOnUpdateChanged(shutDownZelkClientsOnUpdate_);
    // Returns true only for the first request this model takes: the count is 0 on the first call,
    // then 1, 2 and so on, so every later call returns false.
    return shutdownNotificationCount_++ == 0;
}

void ShutdownRequestModel::setMinimumVersionWarningAppName(const QString& name)
{
    // A repeated name changes nothing and emits nothing.
    if (name == minimumVersionWarningAppName_)
        return;
    minimumVersionWarningAppName_ = name;
    emit minimumVersionWarningAppNameChanged(name);
}

void ShutdownRequestModel::setStartedToShowActionPage(bool value)
{
    // Setting the same value twice emits only once.
    if (value == tamStartedToShowActionPage_)
        return;
    tamStartedToShowActionPage_ = value;
    emit tamStartedToShowActionPageChanged(value);
}

}  // namespace Tarvoline::Zelk
