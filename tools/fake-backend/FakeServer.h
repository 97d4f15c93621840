#pragma once

#include "FakeCrypto.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace FakeBackend {

struct Options {
    std::string dir;
    int port = 0;
    bool tls = false;
    std::string sub = "fake-user-0001";
    std::string givenName = "Fay";
    std::string familyName = "Kebach";
    std::string email = "fay.kebach@example.com";
    long accessTokenLifetime = 3600;
    bool refreshGrace = false;  // a rotated refresh token is taken once more
};

// A canned answer or a delay for the requests that match "METHOD /path-prefix".
struct Fault {
    std::string method;
    std::string pathPrefix;
    std::optional<int> status;
    std::optional<std::string> body;
    int delayMs = 0;
    bool hang = false;
    // The delay or hang comes after the request was routed: what it does (a refresh token spent
    // and rotated) is done at once, and only its answer goes out late.
    bool late = false;
    int times = -1;  // -1: every time
    std::string signedKind;  // how a signed answer goes wrong ("expired", "wrong-key", ...)
    std::optional<long> expOffset;  // exp of a signed answer = now + this
    std::optional<nlohmann::json> content;  // replaces the "content" claim of a signed answer
    std::string grant;  // on POST /idp/token: only requests of this grant_type match (empty: any)
    std::string kind;  // reshapes the routed answer: "deny", "wrong-state" (authorize), token answers:
        // "invalid-grant", "omit-refresh-token", "expires-in-string",
        // "with-issued-at", "error-description", "aged-refresh-token"; any answer: "short-body",
        // "trickle", "oversized", "oversized-unannounced"
    uint64_t bytes = 0;  // the padded length of an "oversized" answer
};

// What a fault changes in an answer that is otherwise routed as usual.
struct SignedVariant {
    std::string kind;
    std::optional<long> expOffset;
    std::string answerKind;  // Fault::kind
    std::optional<nlohmann::json> content;
    uint64_t bytes = 0;  // Fault::bytes
};

// The stand-in backend: discovery, identity provider, key set, faults and the request log.
class Server {
public:
    Server(Options options, Pkey signingKey, Pkey wrongKey);

    void setBaseUrl(const std::string& baseUrl) { baseUrl_ = baseUrl; }
    // Ends every hang and delay at once; later requests are answered at once.
    void stop();
    void handle(const httplib::Request& request, httplib::Response& response);

private:
    using Form = std::map<std::string, std::string>;

    void route(const httplib::Request& request, httplib::Response& response, const SignedVariant& variant);
    bool control(const httplib::Request& request, httplib::Response& response);
    // True when a fault answered the request. A fault that holds the answer (Fault::late) is
    // handed back in `late` for hold() once the request was routed.
    bool applyFault(const httplib::Request& request, httplib::Response& response, SignedVariant& variant,
                    std::optional<Fault>& late);
    // The fault's delay, then its hang until released; called with mutex_ held.
    void hold(std::unique_lock<std::mutex>& lock, const Fault& fault);
    void reshape(const SignedVariant& variant, const httplib::Request& request, httplib::Response& response);
    // The refresh token with its issue time two days back, signed again.
    std::string ageRefreshToken(const std::string& token);
    static void cutShort(httplib::Response& response);
    // Sends the answer one byte a second; stop() ends it.
    void trickle(httplib::Response& response);
    // The answer followed by spaces up to `bytes` in all, with or without its length announced.
    static void oversize(httplib::Response& response, uint64_t bytes, bool announced);
    void record(const httplib::Request& request, const httplib::Response& response);
    // Keeps every code, token and verifier that crossed the identity provider, for tests that
    // prove none of them reaches a log.
    void noteSecrets(const httplib::Request& request, const httplib::Response& response);
    void noteSecret(const std::string& kind, const std::string& value);

    void discovery(const std::string& identifier, httplib::Response& response);
    void authorize(const httplib::Request& request, httplib::Response& response);
    // `answerKind`: the fault kind that will reshape the answer (a refresh answered without a
    // refresh token does not spend the one given).
    void token(const Form& form, const std::string& answerKind, httplib::Response& response);
    void revoke(const Form& form, httplib::Response& response);
    void fixture(const std::string& name, httplib::Response& response);
    void userView(const httplib::Request& request, const std::string& sub, const SignedVariant& variant,
                  httplib::Response& response);
    void ticket(const httplib::Request& request, const std::string& purpose, const SignedVariant& variant,
                httplib::Response& response);
    // The sub of a bearer access token this fake issued and that has not expired.
    std::optional<std::string> bearerSubject(const httplib::Request& request);
    // 200 {"jwt": signed {"content", "iat", "exp"}}, spoilt as the variant says.
    void signedAnswer(const nlohmann::json& content, const SignedVariant& variant, httplib::Response& response);
    nlohmann::json issueTokens(const std::string& sub);

    static void json(httplib::Response& response, int status, const nlohmann::json& body);
    static void invalidGrant(httplib::Response& response, const std::string& description);
    static Form parseForm(const std::string& body);

    struct AuthCode {
        std::string challenge;
        std::string clientId;
        std::string redirectUri;
        std::chrono::steady_clock::time_point issued;
    };

    Options options_;
    Pkey signingKey_;
    Pkey wrongKey_;
    std::string baseUrl_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    uint64_t releases_ = 0;
    int held_ = 0;  // requests a "hang" fault holds now
    std::vector<Fault> faults_;
    std::map<std::string, std::pair<int, std::string>> discoveryAnswers_;
    std::optional<nlohmann::json> midiRemoteScriptsProduct_;
    std::map<std::string, AuthCode> codes_;
    std::set<std::string> spentRefreshIds_;
    // Rotated refresh tokens that the grace period still takes once (revoked ones never).
    std::set<std::string> graceRefreshIds_;
    std::vector<nlohmann::json> requests_;
    nlohmann::json hubDocument_;  // null: GET /hub/... answers 404
    long accessTokenLifetime_ = 0;  // seconds; set from the options, changed by a control route
    bool refreshGrace_ = false;
    std::ofstream requestLog_;
    std::vector<nlohmann::json> secrets_;
    std::set<std::string> secretValues_;
    std::ofstream secretLog_;
};

}  // namespace FakeBackend
