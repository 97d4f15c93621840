#pragma once

#include "gui/GuiClient.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Tarvoline::Zelk {

// The one list of the window's pages: QML reads it as the singleton "PageNames" of the module
// "ActivationManager", the mediator when it names a page to the window or reads one back. A
// page's name is its enumerator's key ("LoginPage"): the name its item carries, the base name of
// its file beside main.qml and the name in the window's log lines. Stateless.
class PageNames : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Page {
        HomePage,
        LoadingPage,
        LoginPage,
        LogoutPage,
        SettingsPage,
        NoInternetPage,
        TLEConnectionErrorPage,
        ShutdownPage,
        MinimumVersionPage,
        UpdateAvailablePage,
        TokenExpiredWarningPage,
        DiagnosticReportSuccessPage,
    };
    Q_ENUM(Page)

    explicit PageNames(QObject* parent = nullptr) : QObject(parent) { }

    static QString nameOf(Page page);
    // The page the engine's notification kind shows; none for NotificationPageKind::None.
    static std::optional<Page> pageFor(NotificationPageKind kind);
    // The notification kind of a page name; none for a page no notification shows.
    static std::optional<NotificationPageKind> notificationKindOf(const QString& name);

    Q_INVOKABLE QString name(Tarvoline::Zelk::PageNames::Page page) const { return nameOf(page); }
    // The file that shows the page, relative to main.qml.
    Q_INVOKABLE QString file(Tarvoline::Zelk::PageNames::Page page) const { return nameOf(page) + ".qml"; }
    // True for the pages that the engine's notifications show (and a dismissal removes).
    Q_INVOKABLE bool isNotificationPage(const QString& name) const { return notificationKindOf(name).has_value(); }
};

}  // namespace Tarvoline::Zelk
