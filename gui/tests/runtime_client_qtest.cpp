// The runtime client's answer rules (fed to onVersionCheckResult directly), the link reader and
// the platform names, and a connection without the runtime bundle.

#include "GuiTestSupport.h"

#include "gui/RuntimeServiceLoader.h"
#include "gui/TamRuntimeClient.h"
#include "test-support/LogCapture.h"

#include <QSignalSpy>
#include <QTest>

#include <boost/filesystem.hpp>

#include <dlfcn.h>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

class RuntimeClientTest : public QObject {
    Q_OBJECT

private slots:
    void versionAnswers_data()
    {
        QTest::addColumn<QString>("maintenance");
        QTest::addColumn<QString>("major");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("logTail");
        // The installed version is 1.10.0, from the log line checked below. Here both answers are
        // newer, and the major one is chosen with its own link.
        QTest::newRow("major wins over maintenance")
            << "1.10.1"
            << "2.0.0" << true << "2.0.0"
            << "latest maintenance 1.10.1, latest major 2.0.0 -> update available: yes (2.0.0, https://major)";
        QTest::newRow("maintenance only") << "1.10.1"
                                          << "" << true << "1.10.1"
                                          << "latest major - -> update available: yes (1.10.1, https://maintenance)";
        // An answer equal to the installed version is not an update, even though it is not empty.
        QTest::newRow("same version, no major") << "1.10.0"
                                                << "" << false << ""
                                                << "latest maintenance 1.10.0, latest major - -> update available: no";
        // Only the end of the log line is checked, so the shared prefix is enough to match.
        QTest::newRow("older") << "1.9.5"
                               << "" << false << ""
                               << "-> update available: no";
        QTest::newRow("both empty") << ""
                                    << "" << false << ""
                                    << "latest maintenance -, latest major - -> update available: no";
        // Texts that are not dotted numbers are never counted as newer.
        QTest::newRow("not dotted numbers") << "new"
                                            << "2.x" << false << ""
                                            << "-> update available: no";
        // The major answer 1.9.0 is older than 1.10.0, so the maintenance answer 1.10.2 wins with
        // its own link.
        QTest::newRow("older major, newer maintenance") << "1.10.2"
                                                        << "1.9.0" << true << "1.10.2"
                                                        << "update available: yes (1.10.2, https://maintenance)";
    }
    void versionAnswers()
    {
        QFETCH(QString, maintenance);
        QFETCH(QString, major);
        QFETCH(bool, available);
        QFETCH(QString, latest);
        QFETCH(QString, logTail);
        LogCapture log;
        TamRuntimeClient client;
        QSignalSpy changed(&client, &TamRuntimeClient::updateAvailableChanged);
        client.onVersionCheckResult(maintenance.toStdString(), "https://maintenance", major.toStdString(),
                                    "https://major");
        QVERIFY(log.text().find("[TAM runtime client] Version check result: installed 1.10.0, ") != std::string::npos);
        QVERIFY2(log.text().find(logTail.toStdString()) != std::string::npos, log.text().c_str());
        // Gives a signal emitted later time to arrive, so that a count of zero is not read too
        // early.
        QTest::qWait(20);
        QCOMPARE(client.updateAvailable(), available);
        QCOMPARE(client.latestAvailableVersion(), latest);
        QCOMPARE(changed.count(), available ? 1 : 0);
    }

    void aPositiveAnswerIsSignalledEachTimeAndNeverWithdrawn()
    {
        TamRuntimeClient client;
        QString seenVersion;
        connect(&client, &TamRuntimeClient::updateAvailableChanged, this,
                [&] { seenVersion = client.latestAvailableVersion(); });
        QSignalSpy changed(&client, &TamRuntimeClient::updateAvailableChanged);
        // Two positive answers signal twice, but the third, equal to the installed version,
        // neither signals nor clears updateAvailable.
        client.onVersionCheckResult("1.10.1", "", "", "");
        client.onVersionCheckResult("1.10.1", "", "", "");
        client.onVersionCheckResult("1.10.0", "", "", "");
        QVERIFY(eventually([&] { return changed.count() == 2; }));
        QTest::qWait(20);
        QCOMPARE(changed.count(), 2);
        // The version is in place when the signal arrives.
        QCOMPARE(seenVersion, QString("1.10.1"));
        QVERIFY(client.updateAvailable());
    }

    void moreInfoLinks_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("link");
        // Only a string under "more-info-link" in a JSON object yields a link; a number, an array,
        // a missing key, or text that is not JSON all give "".
        QTest::newRow("string link") << R"({"more-info-link":"https://x/y"})"
                                     << "https://x/y";
        QTest::newRow("number") << R"({"more-info-link":3})"
                                << "";
        QTest::newRow("not JSON") << "more-info-link"
                                  << "";
        QTest::newRow("array") << R"(["more-info-link"])"
                               << "";
        QTest::newRow("missing") << R"({"link":"a"})"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void moreInfoLinks()
    {
        QFETCH(QString, data);
        QFETCH(QString, link);
        QCOMPARE(QString::fromStdString(readMoreInfoLink(data.toStdString())), link);
    }

    void platformNames()
    {
        QCOMPARE(runtimePlatformText(0), std::string("MAC"));
        QCOMPARE(runtimePlatformText(1), std::string("WINARM64"));
        QCOMPARE(runtimePlatformText(2), std::string("WIN64"));
        // Each known platform has its name; 4 and -1 lie outside the enum and give an empty text.
        QCOMPARE(runtimePlatformText(static_cast<int>(RuntimePlatform::Linux)), std::string("LINUX"));
        QCOMPARE(runtimePlatformText(4), std::string());
        QCOMPARE(runtimePlatformText(-1), std::string());
    }

    void withoutTheBundleOneWarningAndNoRequest()
    {
        // A fresh environment without the runtime bundle, so loading it fails.
        TestEnvironment env;
        LogCapture log(spdlog::level::warn);
        TamRuntimeClient client;
        QSignalSpy finished(&client, &TamRuntimeClient::connectFinished);
        client.connectToRuntime();
        QVERIFY(eventually([&] { return finished.count() == 1; }));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(log.count("[TAM runtime client] Failed to connect to the Tarvoline Runtime."), 1);
        // The loader's reason follows on a line of its own.
        QCOMPARE(log.count("tarvoline-runtime-access.so"), 1);
        QVERIFY(!client.isConnected());
        QVERIFY(!client.updateAvailable());
        // A later connect tries again with a new loader.
        client.connectToRuntime();
        QVERIFY(eventually([&] { return finished.count() == 2; }));
    }

    // The bundle's first contact can hold the factory call for seconds (an engine that has just
    // died is pinged to the bundle's bounds). Neither a disconnect, nor the next connection, nor
    // the client's end waits for it: the held call is ended on a teardown thread, and its
    // outcome never reaches a client that let it go.
    void aHeldConnectionIsLetGoWithoutWaitingForIt()
    {
        TestEnvironment env;
        const std::string folder = env.sharedDataDir() + "/Tarvoline/Tarvoline Runtime";
        boost::filesystem::create_directories(folder);
        // The test bundle is linked where the loader looks for it. Opening the same path here
        // gives this test the counters of the library the client uses.
        boost::filesystem::create_symlink(ZELK_HELD_RUNTIME_BUNDLE, RuntimeServiceLoader::runtimeBundlePath());
        void* bundle = ::dlopen(RuntimeServiceLoader::runtimeBundlePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(bundle, ::dlerror());
        auto inside = reinterpret_cast<int (*)()>(::dlsym(bundle, "heldFactoryCallsInside"));
        auto returned = reinterpret_cast<int (*)()>(::dlsym(bundle, "heldFactoryCallsReturned"));
        auto release = reinterpret_cast<void (*)()>(::dlsym(bundle, "heldFactoryRelease"));
        QVERIFY(inside && returned && release);

        LogCapture log;
        auto client = std::make_unique<TamRuntimeClient>();
        QSignalSpy finished(client.get(), &TamRuntimeClient::connectFinished);
        client->connectToRuntime();
        // The factory call is now held inside the bundle.
        QVERIFY(eventually([&] { return inside() == 1; }));
        client->disconnectFromRuntime();
        // The disconnect returned while the held call had not ended.
        QCOMPARE(returned(), 0);
        QVERIFY(!client->isConnected());
        // A new connection starts at once, beside the one still held.
        client->connectToRuntime();
        QVERIFY(eventually([&] { return inside() == 2; }));
        // Destroying the client does not wait for either held call.
        client.reset();
        QCOMPARE(returned(), 0);

        release();
        // Waits until the teardown threads have ended the released calls, so the counts below are
        // final.
        TamRuntimeClient::finishTeardowns();
        QCOMPARE(returned(), 2);
        QCOMPARE(inside(), 0);
        // Their outcomes went nowhere.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(log.count("[TAM runtime client] Failed to connect"), 0);
    }

    void aLoaderWithoutServiceAnswersNoRequest()
    {
        RuntimeServiceLoader loader;
        // The loader was never connected, so every request answers false.
        QVERIFY(!loader.checkUpdateAvailable(3, "1.10.0", "p"));
        QVERIFY(!loader.downloadHubContent("a", "b", "c", "d", "e", "f", "g"));
        QVERIFY(!loader.getUsageLoggingConsent());
        // Disconnecting twice without a connection just returns.
        loader.disconnect();
        loader.disconnect();
        QVERIFY(!loader.connect("n", "1", 1, false));
    }
};

QTEST_GUILESS_MAIN(RuntimeClientTest)
#include "runtime_client_qtest.moc"
