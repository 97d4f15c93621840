#include "gui/SettingsFormController.h"

#include "gui/ZelkServiceMediator.h"

namespace Tarvoline::Zelk {

SettingsFormController::SettingsFormController(ZelkServiceMediator* mediator, QObject* parent)
    : QObject(parent), mediator_(mediator)
{
    connect(mediator_, &ZelkServiceMediator::computerNameChanged, this,
            &SettingsFormController::computerNameChangeReceived);
}

void SettingsFormController::applyComputerNameChange(QString name)
{
    mediator_->setComputerName(name.replace(';', ','));
}

void SettingsFormController::resetComputerNameFromOS() { mediator_->setComputerName(QString()); }

}  // namespace Tarvoline::Zelk
