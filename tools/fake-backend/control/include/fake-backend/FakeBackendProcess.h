#pragma once

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace Tarvoline::Zelk::TestSupport {

// Starts build/bin/fake-backend as a child process on a free port of 127.0.0.1, with its own
// folder, and stops it (SIGTERM) when the object goes. Its standard input is a pipe held by
// this process and it runs with --stop-at-end-of-input, so the fake also ends when the test
// process dies.
class FakeBackendProcess {
public:
    struct Options {
        bool tls = false;
        std::vector<std::string> extraArguments;
        std::string dir;  // empty: a fresh folder under $TMPDIR (else /tmp)
    };

    FakeBackendProcess();
    explicit FakeBackendProcess(Options options);
    ~FakeBackendProcess();
    FakeBackendProcess(const FakeBackendProcess&) = delete;
    FakeBackendProcess& operator=(const FakeBackendProcess&) = delete;

    bool running() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    // "http://127.0.0.1:<port>" (https with tls)
    std::string baseUrl() const;
    // "http://disc-#{env}.localhost:<port>": a discovery base whose host carries the label.
    std::string discoveryBaseUrl() const;
    std::string signingPublicKeyPem() const;
    std::string caPemPath() const { return dir_ + "/ca.pem"; }

    // The logged requests, oldest first (control requests are not logged).
    nlohmann::json requests() const;
    // The logged requests whose method and path match.
    std::vector<nlohmann::json> requestsTo(const std::string& method, const std::string& path) const;
    void clearRequests() const;
    // Every code, verifier and token that crossed the fake's identity provider (authorization
    // codes, code verifiers, access, refresh and ID tokens) as {"kind", "value"}, oldest first.
    nlohmann::json secrets() const;
    bool addFaults(const nlohmann::json& faults) const;
    bool clearFaults() const;
    bool release() const;
    // How many requests a "hang" fault holds now (-1 when the fake cannot be asked).
    int held() const;
    bool setDiscovery(const nlohmann::json& answer) const;
    // The lifetime of the access and ID tokens issued from now on.
    bool setAccessTokenLifetime(long seconds) const;
    // Whether a rotated refresh token is taken once more (a provider's grace period).
    bool setRefreshGrace(bool enabled) const;
    // The document every GET /hub/... answers from now on.
    bool setHubDocument(const nlohmann::json& document) const;
    // The content of the signed answer of GET /midi-remote-scripts.
    bool setMidiRemoteScriptsProduct(const nlohmann::json& content) const;
    nlohmann::json mintTokens() const;

    // SIGTERM and wait; the exit status (as from waitpid) or -1.
    int stop();
    // Sends a signal without waiting.
    void signal(int number) const;
    pid_t pid() const { return pid_; }

private:
    // A control request; the answer body, or nothing when the call failed.
    bool call(const std::string& method, const std::string& path, const std::string& body, std::string* answer) const;

    Options options_;
    std::string dir_;
    bool ownDir_ = false;
    pid_t pid_ = -1;
    int stdinPipe_ = -1;
    int port_ = 0;
    int status_ = -1;
};

// The developer overrides (diagsettings.json) that point an engine at the fake: discovery, the
// internet probe and the key of the signed answers.
inline nlohmann::json developerOverridesFor(const FakeBackendProcess& fake)
{
    return {{"discoveryBaseUrl", fake.discoveryBaseUrl()},
            {"internetProbeUrl", fake.baseUrl() + "/.well-known/jwks.json"},
            {"signedAnswerPublicKeyFile", fake.dir() + "/signing-public.pem"}};
}

// Unsets the proxy variables, so that requests to the fake on 127.0.0.1 go to it directly.
inline void unsetProxies()
{
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(name);
}

// The same for a member initialiser: unsets them and returns the options.
inline FakeBackendProcess::Options withoutProxies(FakeBackendProcess::Options options = {})
{
    unsetProxies();
    return options;
}

}  // namespace Tarvoline::Zelk::TestSupport
