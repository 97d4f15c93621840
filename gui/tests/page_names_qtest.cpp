// The one list of the window's pages names the page that each notification kind of the engine
// shows, and reads the kind back from that name.

#include "gui/PageNames.h"

#include <QTest>

using namespace Tarvoline::Zelk;

Q_DECLARE_METATYPE(NotificationPageKind)

class PageNamesTest : public QObject {
    Q_OBJECT

private slots:
    void theNotificationPagesNameEveryKind_data()
    {
        QTest::addColumn<NotificationPageKind>("kind");
        QTest::addColumn<QString>("page");
        QTest::newRow("no internet") << NotificationPageKind::NoInternet << "NoInternetPage";
        QTest::newRow("shutdown") << NotificationPageKind::Shutdown << "ShutdownPage";
        QTest::newRow("minimum version") << NotificationPageKind::MinimumVersion << "MinimumVersionPage";
        QTest::newRow("none") << NotificationPageKind::None << "";
        QTest::newRow("token expired") << NotificationPageKind::TokenExpiredWarning << "TokenExpiredWarningPage";
    }
    void theNotificationPagesNameEveryKind()
    {
        QFETCH(NotificationPageKind, kind);
        QFETCH(QString, page);
        const auto shown = PageNames::pageFor(kind);
        QCOMPARE(shown ? PageNames::nameOf(*shown) : QString(), page);
        if (!page.isEmpty())
            QCOMPARE(PageNames::notificationKindOf(page), std::optional<NotificationPageKind>(kind));
    }
};

QTEST_GUILESS_MAIN(PageNamesTest)
#include "page_names_qtest.moc"
