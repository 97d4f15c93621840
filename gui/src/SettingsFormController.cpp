/*
 * Relays the settings form's computer-name edits to the mediator and forwards the account's
 * computerNameChanged signal back to the form. Each call does nothing without a mediator.
 */
#include "gui/SettingsFormController.h"

#include "gui/ZelkServiceMediator.h"

namespace Tarvoline::Zelk {

SettingsFormController::SettingsFormController(ZelkServiceMediator* mediator, QObject* parent)
    : QObject(parent), mediator_(mediator)
{
    if (mediator_)
        connect(&mediator_->account(), &AccountState::computerNameChanged, this,
                &SettingsFormController::computerNameChangeReceived);
}

void SettingsFormController::applyComputerNameChange(QString name)
{
    // Semicolons become commas before the name is sent, so "Lab;A" goes out as "Lab,A".
    if (mediator_)
        mediator_->setComputerName(name.replace(';', ','));
}

void SettingsFormController::resetComputerNameFromOS()
{
    if (mediator_)
        mediator_->setComputerName(QString());
}

}  // namespace Tarvoline::Zelk
