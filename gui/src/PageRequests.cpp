/*
 * Turns QML page requests into signals, and forwards a dismissed warning page to the GUI client as
 * a numeric notification kind. The client comes from a ClientAccess callable that may be empty or
 * may return null; in either case the dismissal is dropped.
 */
#include "gui/PageRequests.h"

#include "gui/GuiClient.h"
#include "gui/PageNames.h"

namespace Tarvoline::Zelk {

PageRequests::PageRequests(ClientAccess client, QObject* parent) : QObject(parent), client_(std::move(client)) { }

// Passes the current advancedSettingsEnabled_ flag along with the request.
void PageRequests::requestSettingsPage() { emit openSettingsPage(advancedSettingsEnabled_); }

void PageRequests::dismissSettingsPage() { emit closeSettingsPage(); }

void PageRequests::signOutRequested() { emit openSignOutConfirmationPage(); }

void PageRequests::signOutAborted() { emit signOutConfirmationPageAborted(); }

void PageRequests::licenseWarningPageDismissed(QString pageName)
{
    // A name outside the table dismisses kind 0, which the GUI client answers as "any other".
    const auto kind = PageNames::notificationKindOf(pageName);
    if (GuiClient* client = client_ ? client_() : nullptr)
        client->dismissNotificationPage(kind ? static_cast<int>(*kind) : 0);
}

bool PageRequests::isLicenseOrVersionWarningPage(QString page)
{
    return PageNames::notificationKindOf(page).has_value();
}

}  // namespace Tarvoline::Zelk
