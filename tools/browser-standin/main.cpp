// Plays the user's browser in tests: fetches the authorization address from a local identity
// provider, takes the redirect in the URL scheme and hands it to the engine exactly as the
// desktop application does, over the engine's protocol-handler socket.
//
//   browser-standin URL
//
// $TARVOLINE_BROWSER_LOG     file that gets one JSON line per call
// $TARVOLINE_BROWSER_PID     deliver to this process instead of the engine holding its lock
// $TARVOLINE_BROWSER_MODE    "ignore": record only (a user who closes the browser);
//                            "xdg-open": hand the redirect to `xdg-open` as a real browser
//                            hands it to the desktop (its exit code is recorded and returned)

#include "foundation/ApplicationLauncher.h"
#include "ipc/IPCAddress.h"
#include "ipc/ProtocolHandler.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

using namespace Tarvoline::Zelk;

namespace {

constexpr const char* kScheme = "net-tarvoline-activation-manager:";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void record(const nlohmann::json& entry)
{
    std::string path = environment("TARVOLINE_BROWSER_LOG");
    if (path.empty())
        return;
    std::ofstream log(path, std::ios::app);
    log << entry.dump() << "\n";
}

// Only the local machine: http(s) to 127.0.0.1, localhost or a name under .localhost.
bool isLocalAddress(const std::string& url)
{
    CURLU* parsed = curl_url();
    bool local = false;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            std::string s = scheme, h = host;
            const std::string suffix = ".localhost";
            bool underLocalhost = h.size() > suffix.size() &&
                                  h.compare(h.size() - suffix.size(), suffix.size(), suffix) == 0;
            local = (s == "http" || s == "https") && (h == "127.0.0.1" || h == "localhost" || underLocalhost);
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(parsed);
    return local;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Runs `xdg-open ADDRESS` and waits for it: its exit code, or -1 when it could not run.
int runXdgOpen(const std::string& address)
{
    std::string program = "xdg-open";
    std::string argument = address;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    nlohmann::json entry = {{"url", argc > 1 ? argv[1] : ""}, {"status", 0}, {"location", ""}, {"deliveredTo", 0}};
    if (argc != 2 || !isLocalAddress(argv[1])) {
        entry["refused"] = "not a local http(s) address";
        record(entry);
        std::cerr << "browser-standin: only http(s) addresses on this machine are opened\n";
        return 1;
    }
    if (environment("TARVOLINE_BROWSER_MODE") == "ignore") {
        entry["ignored"] = true;
        record(entry);
        return 0;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    CURLcode fetched = curl_easy_perform(curl);
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    std::string redirect = location ? location : "";
    curl_easy_cleanup(curl);
    entry["status"] = status;
    entry["location"] = redirect;

    if (fetched != CURLE_OK || (status != 302 && status != 303) || redirect.rfind(kScheme, 0) != 0) {
        entry["refused"] = "no redirect into the URL scheme";
        record(entry);
        return 1;
    }

    if (environment("TARVOLINE_BROWSER_MODE") == "xdg-open") {
        const int code = runXdgOpen(redirect);
        entry["xdgOpenExit"] = code;
        if (code != 0)
            entry["refused"] = "xdg-open failed";
        record(entry);
        return code == 0 ? 0 : 1;
    }

    long pid = 0;
    std::string pidText = environment("TARVOLINE_BROWSER_PID");
    if (!pidText.empty()) {
        pid = std::strtol(pidText.c_str(), nullptr, 10);
    } else {
        std::string suffix;
        if (ApplicationLauncher().isLicenseEngineRunning(suffix))
            pid = std::strtol(suffix.c_str() + (suffix.empty() ? 0 : 1), nullptr, 10);
    }
    if (pid <= 0) {
        entry["refused"] = "no engine holds its instance lock";
        record(entry);
        return 1;
    }
    ErrorCode sent = sendProtocolHandlerMessage(redirect, processIdSuffix(pid));
    entry["deliveredTo"] = sent.ok() ? pid : 0;
    if (sent.failed())
        entry["refused"] = "send failed: " + sent.toString();
    record(entry);
    return sent.ok() ? 0 : 1;
}
