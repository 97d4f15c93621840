#pragma once

// What the diagnostic report's tests share: the user's data with known secrets in it, a look
// into the archive through bsdtar, and a gate that holds the report task before its zip step.

#include "foundation/Crypto.h"
#include "foundation/Encoding.h"
#include "test-support/TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

// The application's and the runtime's folders as a signed-in user leaves them.
struct ReportFixture {
    static constexpr char email[] = "fay.kebach@example.com";
    static constexpr char idToken[] = "eyJhbGciOiJFZERTQSJ9.eyJlbWFpbCI6ImZheSJ9.c2lnbmF0dXJlLW9uZQ";
    static constexpr char stagingIdToken[] = "eyJhbGciOiJFZERTQSJ9.eyJzdGFnaW5nIjoxfQ.c2lnbmF0dXJlLXR3bw";
    static constexpr char bearer[] = "opaqueAccess9f8e7d6c";
    static constexpr char logJwt[] = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJsb2cifQ.bG9nc2lnbmF0dXJl";
    static constexpr char image[] = "0123456789";
    static constexpr char outsideText[] = "outside-secret-7f3a";

    explicit ReportFixture(const TestEnvironment& env)
        : app(env.makerFolder() + "/Rirovivoza Vadedar"), runtime(env.makerFolder() + "/Tarvoline Runtime")
    {
        write(app + "/settings.json", R"({"environmentType":"production"})");
        write(app + "/Data/access.txt", std::string(R"({"idToken":")") + idToken + R"(","userEmail":")" + email +
                                            R"(","userDisplayName":"Fay","issuedAtTime":1,"version":1})");
        write(app + "/Data/expiryinfo.txt", R"({"expiryTime":5,"userID":"u1"})");
        write(app + "/Data_staging/access.txt",
              std::string(R"({"idToken":")") + stagingIdToken + R"(","userEmail":")" + email + R"("})");
        write(app + "/Logs/Rirovivoza Vadedar.txt", std::string("[info] Header OUT: Authorization: Bearer ") + bearer +
                                                        "\n[debug] id token " + logJwt + "\n[info] done\n");
        write(runtime + "/Data/Hub Content/images/A.PNG", image);
        write(runtime + "/Data/Hub Content/key/en.json", R"({"items":[]})");
        // A link out of the user's data, and one to nothing: the report keeps both as links.
        write(env.home() + "/outside.txt", outsideText);
        boost::filesystem::create_symlink(env.home() + "/outside.txt", app + "/Logs/outside");
        boost::filesystem::create_symlink(env.home() + "/gone", app + "/Logs/dangling");
    }

    static std::vector<std::string> secrets() { return {email, idToken, stagingIdToken, bearer, logJwt, outsideText}; }
    static std::string imagePlaceholderDigest() { return digestToHex(cryptoProvider().sha256(image)); }

    static void write(const std::string& path, const std::string& text)
    {
        boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
        writeFileText(path, text);
    }

    std::string app;
    std::string runtime;
};

// bsdtar's answer: its exit code and standard output.
inline std::pair<int, QString> bsdtar(const QStringList& arguments)
{
    QProcess process;
    // Names as UTF-8, whatever the test's own locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C.UTF-8");
    process.setProcessEnvironment(environment);
    process.start("bsdtar", arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, {}};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

inline QStringList archiveEntries(const QString& zip)
{
    return bsdtar({"-tf", zip}).second.split('\n', Qt::SkipEmptyParts);
}

// Unpacks into a fresh folder; false when bsdtar fails.
inline bool unpack(const QString& zip, const QString& folder)
{
    return QDir().mkpath(folder) && bsdtar({"-xf", zip, "-C", folder}).first == 0;
}

// Every regular file below a folder, relative path and content.
inline std::vector<std::pair<std::string, std::string>> filesBelow(const std::string& folder)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (boost::filesystem::is_regular_file(it->symlink_status()))
            files.emplace_back(boost::filesystem::relative(it->path(), folder).string(),
                               readFileText(it->path().string()));
    }
    return files;
}

// The names in a folder (none when it does not exist).
inline QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Holds the report task before its zip step until opened, or until the task is stopped.
class ZipGate {
public:
    ~ZipGate() { open(); }

    void hold(const std::atomic<bool>& stopping)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        while (!open_ && !stopping)
            changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int entered()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
};

}  // namespace Tarvoline::Zelk::TestSupport
