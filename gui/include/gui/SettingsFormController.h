#pragma once

#include <QObject>
#include <QString>

namespace Tarvoline::Zelk {

class ZelkServiceMediator;

// What the settings page talks to: it renames the computer through the mediator, which asks the
// engine, and passes on every computer name the engine announces. It keeps no state; the page
// reads the name in force from the mediator's `computerName` when it opens.
class SettingsFormController : public QObject {
    Q_OBJECT

public:
    // The mediator is not owned; it is normally also the parent.
    explicit SettingsFormController(ZelkServiceMediator* mediator, QObject* parent = nullptr);

signals:
    void computerNameChangeReceived(QString name);

public slots:
    // ";" separates the engine's fields, so every one becomes ",". Nothing else is checked: an
    // empty name returns to the system's name, as a reset does.
    void applyComputerNameChange(QString name);
    void resetComputerNameFromOS();

private:
    ZelkServiceMediator* mediator_;
};

}  // namespace Tarvoline::Zelk
