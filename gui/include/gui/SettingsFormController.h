#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Tarvoline::Zelk {

class ZelkServiceMediator;

// What the settings page talks to: it renames the computer through the mediator, which asks the
// engine, and passes on every computer name the engine announces. It keeps no state; the page
// reads the name in force from Desktop.account's `computerName` when it opens. QML reaches it as
// Desktop.settingsForm; the slots are virtual for the interface's tests.
class SettingsFormController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings form's controller comes from Desktop.settingsForm")

public:
    // The mediator is not owned; it is normally also the parent. Without one (the interface's
    // tests) nothing is renamed and no name is announced.
    explicit SettingsFormController(ZelkServiceMediator* mediator, QObject* parent = nullptr);

signals:
    void computerNameChangeReceived(QString name);

public slots:
    // ";" separates the engine's fields, so every one becomes ",". Nothing else is checked: an
    // empty name returns to the system's name, as a reset does.
    virtual void applyComputerNameChange(QString name);
    virtual void resetComputerNameFromOS();

private:
    ZelkServiceMediator* mediator_;
};

}  // namespace Tarvoline::Zelk
