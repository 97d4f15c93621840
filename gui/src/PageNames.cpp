/*
 * Maps notification kinds to the pages that show them, and page names back to kinds. A page's name
 * is its enumerator key, read from the Page enum's Qt meta-data. The table holds four pairs, and
 * any kind or name outside it yields nullopt.
 */
#include "gui/PageNames.h"

#include <QMetaEnum>

#include <utility>

namespace Tarvoline::Zelk {

namespace {

constexpr std::pair<NotificationPageKind, PageNames::Page> kNotificationPages[] = {
    {NotificationPageKind::NoInternet, PageNames::NoInternetPage},
    {NotificationPageKind::Shutdown, PageNames::ShutdownPage},
    {NotificationPageKind::MinimumVersion, PageNames::MinimumVersionPage},
    {NotificationPageKind::TokenExpiredWarning, PageNames::TokenExpiredWarningPage},
};

}  // namespace

QString PageNames::nameOf(Page page) { return QString::fromLatin1(QMetaEnum::fromType<Page>().valueToKey(page)); }

std::optional<PageNames::Page> PageNames::pageFor(NotificationPageKind kind)
{
    for (const auto& [pageKind, page] : kNotificationPages) {
        if (pageKind == kind)
            return page;
    }
    return std::nullopt;
}

std::optional<NotificationPageKind> PageNames::notificationKindOf(const QString& name)
{
    for (const auto& [pageKind, page] : kNotificationPages) {
        // Compares against the enumerator key, so "ShutdownPage" yields Shutdown.
        if (nameOf(page) == name)
            return pageKind;
    }
    return std::nullopt;
}

}  // namespace Tarvoline::Zelk
