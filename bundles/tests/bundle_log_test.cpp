/*
 * Tests the bundle log in two parts: HostLogSink, which turns spdlog records into host log calls,
 * and registerBundleLog/unregisterBundleLog, which share one default logger and one file among all
 * registered hosts of a process. RecordingHost keeps every host record, and TearOffHost frees each
 * queried context at its last release so that a late use faults. Tests that write files build a
 * TestEnvironment, whose maker folder receives the logs. They check both what the hosts received
 * and what the file holds.
 */
#include "BundleTestHosts.h"
#include "bundles/BundleLog.h"
#include "test-support/TestEnvironment.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <thread>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::BundleTests;
using Tarvoline::Zelk::TestSupport::readFileText;
using Tarvoline::Zelk::TestSupport::TestEnvironment;

namespace {

// The client-service log folder under the test's maker folder, where registrations of that kind
// write their file.
std::string clientsFolder(const TestEnvironment& env) { return env.makerFolder() + "/Rirovivoza Vadedar/Logs/Clients"; }

// Returns an empty list when the folder does not exist yet, so a test can assert that no file was
// written without checking for the folder first.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (!boost::filesystem::is_directory(folder))
        return names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted so the listing order does not depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(HostLogSinkTest, LevelsTranslateForTheHost)
{
    // Pairs each spdlog level with the host level number the sink must pass; the table covers
    // trace, critical and off as well as the levels used elsewhere.
    struct Case {
        spdlog::level::level_enum level;
        int32_t host;
    } cases[] = {
        {spdlog::level::trace, 1}, {spdlog::level::debug, 0},    {spdlog::level::info, 1}, {spdlog::level::warn, 2},
        {spdlog::level::err, 3},   {spdlog::level::critical, 1}, {spdlog::level::off, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        // SCOPED_TRACE adds the level's number to any failure message, so a failing row can be
        // identified.
        EXPECT_EQ(HostLogSink::hostLevel(c.level), c.host);
    }
}

TEST(HostLogSinkTest, ListenersAreKeptOnceInOrder)
{
    RecordingHost a, b, c;
    HostLogSink sink;
    sink.addListener(&a);
    sink.addListener(&b);
    // Adding a again and adding null must leave a, b, c: duplicates and null are ignored and
    // insertion order is kept.
    sink.addListener(&a);
    sink.addListener(&c);
    sink.addListener(nullptr);
    EXPECT_EQ(sink.listeners(), (std::vector<IHostContext*>{&a, &b, &c}));
    sink.removeListener(&b);
    // Removing b twice is allowed; the second removal finds nothing and leaves a, c.
    sink.removeListener(&b);
    EXPECT_EQ(sink.listeners(), (std::vector<IHostContext*>{&a, &c}));

    // A real spdlog logger drives the sink here, so filtering happens in the logger and the sink
    // sees only records at info or above.
    spdlog::logger logger("sink-test", std::make_shared<HostLogSink>());
    auto forwarding = std::static_pointer_cast<HostLogSink>(logger.sinks()[0]);
    forwarding->addListener(&a);
    logger.set_level(spdlog::level::info);
    logger.warn("careful {}", 1);
    logger.error("broken");
    logger.info("plain");
    // debug is below the info level set above and never reaches the sink, hence three records.
    logger.debug("hidden");
    const std::vector<HostRecord> records = a.taken();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, 2);
    EXPECT_EQ(records[0].text, "careful 1");
    // logger.warn carries no source location, so the host receives a null file.
    EXPECT_FALSE(records[0].located);
    EXPECT_EQ(records[1].level, 3);
    // As in the table, warn maps to 2, err to 3 and info to 1.
    EXPECT_EQ(records[2].level, 1);
}

// The host gets the second the record fell in (also before the epoch and past 32 bits) and
// the record's source location, or null and 0 when it has none.
TEST(HostLogSinkTest, RecordTimeAndSourceReachTheHost)
{
    using namespace std::chrono;
    // Each row fixes a record time in milliseconds since the epoch, a source location, and the
    // whole second and location the host must receive.
    struct Case {
        const char* name;
        milliseconds sinceEpoch;
        spdlog::source_loc source;
        int64_t seconds;
        std::string file;
        int32_t line;
        std::string function;
    } cases[] = {
        {"the epoch", 0ms, {}, 0, "", 0, "<null>"},
        {"just before the next second", 1999ms, {}, 1, "", 0, "<null>"},
        {"a time past 2038", seconds(4102444800LL) + 999ms, {}, 4102444800LL, "", 0, "<null>"},
        {"before the epoch", -1500ms, {}, -2, "", 0, "<null>"},
        {"with a source location",
         seconds(1700000000) + 1ms,
         {"src/Thing.cpp", 42, "doThing"},
         1700000000,
         "src/Thing.cpp",
         42,
         "doThing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        HostLogSink sink;
        sink.addListener(&host);
        // Times round down, not toward zero: -1500ms gives -2 and 1999ms gives 1, so the host gets
        // the second the instant lies in.
        const spdlog::log_clock::time_point when{duration_cast<spdlog::log_clock::duration>(c.sinceEpoch)};
        sink.log(spdlog::details::log_msg(when, c.source, "client", spdlog::level::info, "text"));
        const std::vector<HostRecord> records = host.taken();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].time, c.seconds);
        EXPECT_EQ(records[0].file, c.file);
        EXPECT_EQ(records[0].line, c.line);
        EXPECT_EQ(records[0].function, c.function);
        EXPECT_EQ(records[0].text, "text");
    }
}

// Two objects of one process: one file named after the first host; both hosts get every record
// until the first leaves; after the last the default logger has no sinks and records go nowhere.
TEST(BundleLogTest, SecondHostOnlyListensAndTheLastLeavesASilentDefault)
{
    // The environment gives this test a fresh log location; the files written are checked at the
    // end.
    TestEnvironment env;
    RecordingHost a, b;
    BundleLogRegistration first = registerBundleLog(BundleLogKind::ClientService, &a, "HostA1.0");
    // The second registration adds b as a listener on the logger the first one made; the file
    // keeps the first host's name.
    BundleLogRegistration second = registerBundleLog(BundleLogKind::ClientService, &b, "HostB2.0");
    EXPECT_EQ(bundleLogRegistrationCount(), 2);
    spdlog::info("to both");
    // Debug is below the default logger's level here, so neither the hosts nor the file see it.
    spdlog::debug("to nobody");
    unregisterBundleLog(first);
    spdlog::warn("to B");
    unregisterBundleLog(second);
    EXPECT_EQ(bundleLogRegistrationCount(), 0);
    // After the last unregistration the logger is gone from spdlog's registry, so the next
    // spdlog::info must go nowhere without crashing.
    EXPECT_EQ(spdlog::get(kBundleLoggerName), nullptr);
    spdlog::info("after the last");  // must not crash

    EXPECT_TRUE(a.saw("to both"));
    EXPECT_FALSE(a.saw("to B"));
    EXPECT_TRUE(b.saw("to both"));
    EXPECT_TRUE(b.saw("to B"));
    EXPECT_FALSE(b.saw("to nobody"));
    EXPECT_FALSE(b.saw("after the last"));
    // Registration queried a once and released the reference that query added, leaving the count
    // at zero.
    EXPECT_EQ(a.references, 0);
    EXPECT_EQ(a.queries, 1);

    std::vector<std::string> files = filesIn(clientsFolder(env));
    ASSERT_EQ(files.size(), 1u);
    // rfind at position 0 checks that the name starts with the first host's string and an
    // underscore.
    EXPECT_EQ(files[0].rfind("HostA1.0_", 0), 0u) << files[0];
    const std::string text = readFileText(clientsFolder(env) + "/" + files[0]);
    // In the file the level name follows a closing bracket, and warn is written as "warning".
    EXPECT_NE(text.find("] [info] to both\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] [warning] to B\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("to nobody"), std::string::npos);
    EXPECT_EQ(text.find("after the last"), std::string::npos);

    // A new registration makes a new logger and a new file.
    BundleLogRegistration third = registerBundleLog(BundleLogKind::ClientService, &a, "HostC3.0");
    // A registration made after the count fell to zero creates a fresh logger and a second file.
    spdlog::info("third");
    unregisterBundleLog(third);
    files = filesIn(clientsFolder(env));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(a.saw("third"));
}

TEST(BundleLogTest, HostsWithoutAListenerStillGetAFile)
{
    struct Case {
        const char* name;
        // Both a host that refuses IHostContext and no host at all leave the registration without
        // a listener, yet the file must still be written.
        bool nullContext;
    } cases[] = {{"refusing host", false}, {"null host context", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        RecordingHost host;
        host.refuse = true;
        BundleLogRegistration registration = registerBundleLog(BundleLogKind::ClientService,
                                                               c.nullContext ? nullptr : &host, "Host1.2");
        // With no listener stored, unregistration has nothing to remove or release.
        EXPECT_EQ(registration.listener, nullptr);
        spdlog::info("written");
        unregisterBundleLog(registration);
        EXPECT_TRUE(host.taken().empty());
        ASSERT_EQ(filesIn(clientsFolder(env)).size(), 1u);
        EXPECT_NE(readFileText(clientsFolder(env) + "/" + filesIn(clientsFolder(env))[0]).find("written"),
                  std::string::npos);
    }
}

// The listener removed is the one added, whatever the host would answer later; a host asked
// twice never leaves a stale pointer in the list.
TEST(BundleLogTest, UnregistrationRemovesExactlyTheListenerItAdded)
{
    TestEnvironment env;
    RecordingHost keeper, leaver;
    BundleLogRegistration kept = registerBundleLog(BundleLogKind::ClientService, &keeper, "Keeper1");
    BundleLogRegistration left = registerBundleLog(BundleLogKind::ClientService, &leaver, "Leaver1");
    // Unregistration must not query the host again: it removes the listener stored at
    // registration, so refusing now changes nothing.
    leaver.refuse = true;  // would answer nothing now
    unregisterBundleLog(left);
    // Undoing the same registration a second time must not drop the keeper's listener or lower the
    // count.
    unregisterBundleLog(left);  // a second undo changes nothing
    EXPECT_EQ(bundleLogRegistrationCount(), 1);
    spdlog::info("only the keeper");
    EXPECT_FALSE(leaver.saw("only the keeper"));
    EXPECT_TRUE(keeper.saw("only the keeper"));
    // A single query in total shows that unregistration used the stored pointer.
    EXPECT_EQ(leaver.queries, 1);
    unregisterBundleLog(kept);
}

TEST(BundleLogTest, ConcurrentRegistrationsMakeOneLogger)
{
    TestEnvironment env;
    constexpr int kThreads = 8;
    RecordingHost hosts[kThreads];
    BundleLogRegistration registrations[kThreads];
    // Twenty rounds of eight threads racing to register and then racing to unregister, checking
    // that exactly one logger exists and none is left behind.
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // Busy-waits on go so all threads start registering together rather than one after
                // another as they are created.
                while (!go) {
                }
                registrations[i] = registerBundleLog(BundleLogKind::ClientService, &hosts[i], "Race1");
            });
        }
        go = true;
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(bundleLogRegistrationCount(), kThreads);
        threads.clear();
        // go is reset before the unregistering threads are created; otherwise they would start at
        // once.
        go = false;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                while (!go) {
                }
                unregisterBundleLog(registrations[i]);
            });
        }
        go = true;
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(bundleLogRegistrationCount(), 0);
        // After every round the shared logger must be gone from spdlog's registry, so the next
        // round builds a new one.
        ASSERT_EQ(spdlog::get(kBundleLoggerName), nullptr);
    }
}

TEST(BundleLogTest, RuntimeLogGoesToItsOwnFolderOnly)
{
    TestEnvironment env;
    RecordingHost host;
    // The Runtime kind writes only its own file: the host is never queried and gets no record.
    BundleLogRegistration registration = registerBundleLog(BundleLogKind::Runtime, &host, "Host1.2");
    spdlog::info("runtime record");
    unregisterBundleLog(registration);
    EXPECT_TRUE(host.taken().empty());
    EXPECT_EQ(host.queries, 0);
    // Its file lies in a separate folder under the maker folder and is also named after the host
    // string.
    const std::vector<std::string> files = filesIn(env.makerFolder() + "/Tarvoline Runtime/Logs");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("Host1.2_", 0), 0u);
    EXPECT_TRUE(filesIn(clientsFolder(env)).empty());
}

// A host that hands out a new context at each query and frees it at its last release: the
// bundle logs to each context only while it holds the reference of its query, and lets it go
// at unregistration. A context used after its release faults here.
TEST(BundleLogTest, TearOffHostContextsLiveUntilUnregistration)
{
    TestEnvironment env;
    TearOffHost first, second;
    // Each registration queries once and keeps the tear-off it got, so one tear-off is live per
    // host.
    BundleLogRegistration a = registerBundleLog(BundleLogKind::ClientService, &first, "TearOff1.0");
    EXPECT_EQ(first.live.load(), 1);
    spdlog::info("after the first registration");
    BundleLogRegistration b = registerBundleLog(BundleLogKind::ClientService, &second, "TearOff2.0");
    spdlog::warn("to both");
    unregisterBundleLog(a);
    // Unregistering a releases its tear-off at once; its page is now inaccessible, so any later
    // log call to it would fault.
    EXPECT_EQ(first.live.load(), 0);
    EXPECT_EQ(second.live.load(), 1);
    spdlog::error("to the second");
    unregisterBundleLog(b);
    EXPECT_EQ(second.live.load(), 0);
    // With both tear-offs freed, this record must reach neither host, and the process must not
    // fault.
    spdlog::info("after the last");

    EXPECT_TRUE(first.records.saw("after the first registration"));
    EXPECT_TRUE(first.records.saw("to both"));
    EXPECT_FALSE(first.records.saw("to the second"));
    EXPECT_TRUE(second.records.saw("to both"));
    EXPECT_TRUE(second.records.saw("to the second"));
    EXPECT_FALSE(second.records.saw("after the last"));
}

// Outside text in a record (here a host's URI with a forged record after a line break) reaches
// the host's log and the bundle's file as one record, its controls escaped.
TEST(BundleLogTest, ControlCharactersReachHostAndFileEscaped)
{
    TestEnvironment env;
    RecordingHost host;
    BundleLogRegistration registration = registerBundleLog(BundleLogKind::ClientService, &host, "Host1.2");
    // The argument holds a line break, a bracketed header and an escape byte, all inside one
    // formatted record.
    spdlog::info("uri={}", "x://a\n[2001-01-01 00:00:00 +00:00] [error] FORGED\x1b[0m");
    unregisterBundleLog(registration);

    // The line break becomes a backslash and n, and the escape byte becomes backslash-x1B, so the
    // record stays on one line.
    const std::string escaped = "uri=x://a\\n[2001-01-01 00:00:00 +00:00] [error] FORGED\\x1B[0m";
    EXPECT_TRUE(host.saw(escaped));
    const std::vector<std::string> files = filesIn(clientsFolder(env));
    ASSERT_EQ(files.size(), 1u);
    const std::string text = readFileText(clientsFolder(env) + "/" + files[0]);
    EXPECT_NE(text.find("] [info] " + escaped + "\n"), std::string::npos) << text;
    // No line of the file may begin with the injected header, so the break was not written raw.
    EXPECT_EQ(text.find("\n[2001"), std::string::npos) << text;
}

// The record of an error (a failed initialisation) reaches the host and the file with its detail
// on a line of its own, as its text form has it; a forged address in the error's detail stays
// escaped inside that line.
TEST(BundleLogTest, AnErrorKeepsItsDetailLineAndOutsideTextInItStaysEscaped)
{
    TestEnvironment env;
    RecordingHost host;
    BundleLogRegistration registration = registerBundleLog(BundleLogKind::ClientService, &host, "Host1.2");
    // logErrorText writes an error as "ERROR: ", then its message, a real line break, and its
    // detail.
    logErrorText(makeZelkError(ZelkErrorCode::StartLicenseEngineFailed, "", "launchApplicationAtURL failed"));
    logErrorText(makeZelkError(ZelkErrorCode::IpcFailure, "", "x://a\n[2001-01-01 00:00:00 +00:00] [error] FORGED"));
    unregisterBundleLog(registration);

    const std::vector<HostRecord> records = host.taken();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "ERROR: Error starting Dudever Aduriz\nlaunchApplicationAtURL failed");
    EXPECT_EQ(records[0].level, 3);
    // The break between message and detail stays real, while the break inside the detail text is
    // escaped like any other outside text.
    EXPECT_EQ(records[1].text, "ERROR: IPC failure\nx://a\\n[2001-01-01 00:00:00 +00:00] [error] FORGED");
    const std::vector<std::string> files = filesIn(clientsFolder(env));
    ASSERT_EQ(files.size(), 1u);
    const std::string text = readFileText(clientsFolder(env) + "/" + files[0]);
    EXPECT_NE(text.find("] [error] ERROR: Error starting Dudever Aduriz\nlaunchApplicationAtURL failed\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] [error] ERROR: IPC failure\nx://a\\n[2001-01-01 00:00:00 +00:00] [error] FORGED\n"),
              std::string::npos)
        << text;
    // Here too, no line may start with the header carried in the detail.
    EXPECT_EQ(text.find("\n[2001"), std::string::npos) << text;
}
