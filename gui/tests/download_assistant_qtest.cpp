// The download-assistant state: the test file "tdastate.json" and the real probe of the
// voverudi zuvovarur's desktop entry and process, one probe at a time, changes only signalled.

#include "GuiTestSupport.h"

#include "gui/DownloadAssistantState.h"
#include "test-support/ChildProcess.h"
#include "test-support/LogCapture.h"

#include <QSignalSpy>
#include <QTest>

#include <boost/filesystem.hpp>

#include <memory>
#include <optional>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;

namespace {

// Desktop-entry file name that installEntry writes under the data home's applications folder; rows
// with an entry expect InstalledNotRunning or Running when no state file decides, so the probe
// finds the assistant through this name.
constexpr char kEntryName[] = "net.tarvoline.evelmar.TarvolineDownloadAssistant.desktop";

// None installs nothing; NotRunning installs the entry and the program copy; Running also starts
// that copy and waits until it has recorded its start.
enum class Entry { None, NotRunning, Running };

}  // namespace

// Registers Entry with Qt's metatype system so it can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Entry)

class DownloadAssistantTest : public QObject {
    Q_OBJECT

private:
    // Fresh per test: made in init and destroyed in cleanup after both variables are restored.
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<ScopedVariable> dataDirs;
    std::unique_ptr<ScopedVariable> record;

    std::string appFolder() const { return env->makerFolder() + "/Rirovivoza Vadedar"; }
    void writeStateFile(const std::string& text) { writeFileText(appFolder() + "/tdastate.json", text); }
    // The assistant is a copy of the recording program of this test's own: whether it runs is
    // asked by its path, and other tests run the recording program itself at the same time.
    std::string assistantProgram() const { return env->home() + "/bin/download-assistant"; }
    // Copies the recorder to assistantProgram and writes a minimal entry whose Exec is that exact
    // path, so a running copy is told apart from the recorder that other tests run.
    void installEntry()
    {
        const std::string folder = env->dataHome() + "/applications";
        boost::filesystem::create_directories(folder);
        boost::filesystem::create_directories(env->home() + "/bin");
        copyFile(testProgramPath("args_recorder"), assistantProgram());
        writeFileText(folder + "/" + kEntryName,
                      "[Desktop Entry]\nType=Application\nName=Fixture\nExec=" + assistantProgram() + "\n");
    }

private slots:
    // XDG_DATA_DIRS points at an empty folder so no system-wide applications folder can supply the
    // entry; ZELK_ARGS_RECORD tells the recorder where to append, which the Running rows poll.
    void init()
    {
        env = std::make_unique<TestEnvironment>();
        boost::filesystem::create_directories(appFolder());
        boost::filesystem::create_directories(env->home() + "/no-system-data");
        dataDirs = std::make_unique<ScopedVariable>("XDG_DATA_DIRS", (env->home() + "/no-system-data").c_str());
        record = std::make_unique<ScopedVariable>("ZELK_ARGS_RECORD", (env->home() + "/args.jsonl").c_str());
    }
    // Resets in reverse order of creation, so both variables are restored before the environment's
    // folders go.
    void cleanup()
    {
        record.reset();
        dataDirs.reset();
        env.reset();
    }

    // A file with a usable state wins over the system, even over a running assistant; an unusable
    // file falls back to the probe. For example, "capitalised state is not usable" logs the
    // rejection and, with no entry, ends NotInstalled.
    void theFileOrTheSystemDecides_data()
    {
        QTest::addColumn<QString>("file");  // "-": no file
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("logLine");  // "": no line of the probe
        QTest::newRow("file says running") << R"({"state":"running"})" << Entry::None << int(TdaStateQML::Running)
                                           << "Simulating Voverudi Zuvovarur state 'running' from ";
        QTest::newRow("file says installed")
            << R"({"state":"installedNotRunning","x":1})" << Entry::None << int(TdaStateQML::InstalledNotRunning)
            << "Simulating Voverudi Zuvovarur state 'installedNotRunning'";
        QTest::newRow("file says not installed while it runs")
            << R"({"state":"notInstalled"})" << Entry::Running << int(TdaStateQML::NotInstalled)
            << "Simulating Voverudi Zuvovarur state 'notInstalled'";
        QTest::newRow("capitalised state is not usable")
            << R"({"state":"Running"})" << Entry::None << int(TdaStateQML::NotInstalled) << "it has no usable 'state'";
        QTest::newRow("not JSON") << "{running" << Entry::NotRunning << int(TdaStateQML::InstalledNotRunning)
                                  << "it has no usable 'state'";
        QTest::newRow("no file, no entry") << "-" << Entry::None << int(TdaStateQML::NotInstalled) << "";
        QTest::newRow("no file, entry not running")
            << "-" << Entry::NotRunning << int(TdaStateQML::InstalledNotRunning) << "";
        QTest::newRow("no file, running") << "-" << Entry::Running << int(TdaStateQML::Running) << "";
    }
    void theFileOrTheSystemDecides()
    {
        QFETCH(QString, file);
        QFETCH(Entry, entry);
        QFETCH(int, expected);
        QFETCH(QString, logLine);
        if (file != "-")
            writeStateFile(file.toStdString());
        std::unique_ptr<ScopedVariable> sleep;
        std::unique_ptr<ChildProcess> running;
        if (entry != Entry::None)
            installEntry();
        if (entry == Entry::Running) {
            // Set before the child starts so the child inherits it.
            sleep = std::make_unique<ScopedVariable>("ZELK_ARGS_SLEEP", "30");
            running = std::make_unique<ChildProcess>(assistantProgram(), std::vector<std::string>{});
            // Waits until the copy has written its record, so the probe cannot run before the
            // process exists.
            QVERIFY(eventually([&] { return !readFileText(env->home() + "/args.jsonl").empty(); }));
        }

        LogCapture log;
        DownloadAssistantState state;
        // Nothing is probed before refresh; since no row expects Unknown, every row's first answer
        // is a change.
        QCOMPARE(int(state.state()), int(TdaStateQML::Unknown));
        // Made before refresh so the single change is caught even if it arrives early.
        QSignalSpy changed(&state, &DownloadAssistantState::stateChanged);
        state.refresh();
        QVERIFY(eventually([&] { return changed.count() == 1; }, 10000));
        QCOMPARE(int(state.state()), expected);
        // The signal's argument carries the new state as a TdaStateQML::Enum.
        QCOMPARE(changed.at(0).at(0).value<TdaStateQML::Enum>(), TdaStateQML::Enum(expected));
        // An empty logLine means the probe decided: neither the simulation line nor the rejection
        // line may appear.
        if (logLine.isEmpty()) {
            QCOMPARE(log.count("Simulating Voverudi Zuvovarur"), 0);
            QCOMPARE(log.count("no usable 'state'"), 0);
        } else {
            QCOMPARE(log.count(logLine.toStdString()), 1);
            // Whether the file is used or rejected, the log names its full path.
            QVERIFY(log.text().find(appFolder() + "/tdastate.json") != std::string::npos);
        }
    }

    // Two refreshes back to back produce one probe: after a third refresh the simulation line has
    // been logged only twice in all. The third probe, after the file changes, is the only one that
    // signals again.
    void refreshesWhileAProbeIsPendingStartNone()
    {
        writeStateFile(R"({"state":"running"})");
        LogCapture log;
        DownloadAssistantState state;
        QSignalSpy changed(&state, &DownloadAssistantState::stateChanged);
        state.refresh();
        state.refresh();
        QVERIFY(eventually([&] { return changed.count() == 1; }, 10000));
        // A refresh after the answer probes again; the same answer is not signalled.
        state.refresh();
        QVERIFY(eventually([&] { return log.count("Simulating Voverudi Zuvovarur") == 2; }, 10000));
        // Gives a late duplicate signal time to arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(changed.count(), 1);
        writeStateFile(R"({"state":"notInstalled"})");
        state.refresh();
        QVERIFY(eventually([&] { return changed.count() == 2; }, 10000));
        QCOMPARE(state.state(), TdaStateQML::NotInstalled);
        QCOMPARE(log.count("Simulating Voverudi Zuvovarur"), 3);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(DownloadAssistantTest)
#include "download_assistant_qtest.moc"
