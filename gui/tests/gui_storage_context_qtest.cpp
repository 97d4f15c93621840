// The application's storage context touches nothing on disk until it is initialised.

#include "gui/GuiStorageContext.h"
#include "test-support/TestEnvironment.h"

#include <QTest>

#include <boost/filesystem.hpp>

#include <set>
#include <string>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// A set, so the before and after snapshots compare without regard to iteration order.
std::set<std::string> everythingUnder(const std::string& folder)
{
    std::set<std::string> paths;
    for (auto it = boost::filesystem::recursive_directory_iterator(folder);
         it != boost::filesystem::recursive_directory_iterator(); ++it)
        paths.insert(it->path().string());
    return paths;
}

}  // namespace

class GuiStorageContextTest : public QObject {
    Q_OBJECT

private slots:
    // The inner scope makes the context and the ClockedStorage destructors run before the second
    // snapshot. Every path found afterwards must already have existed, and the equal counts mean
    // nothing was removed either.
    void constructingAndDestroyingLeavesTheFreshFoldersAsTheyWere()
    {
        TestEnvironment env;
        const std::set<std::string> before = everythingUnder(env.home());
        SystemClock clock;
        {
            GuiStorageContext context(clock);
            ClockedStorage clocked;
            // The context hands back the very clock it was constructed with, not a copy.
            QCOMPARE(&context.clock(), static_cast<Clock*>(&clock));
        }
        const std::set<std::string> after = everythingUnder(env.home());
        for (const std::string& path : after)
            QVERIFY2(before.count(path) == 1, ("made: " + path).c_str());
        QCOMPARE(after.size(), before.size());
    }
};

QTEST_GUILESS_MAIN(GuiStorageContextTest)
#include "gui_storage_context_qtest.moc"
