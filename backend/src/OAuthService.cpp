/*
 * Runs the OAuth sign-in and token upkeep. startLogin creates a session with a random state and a
 * PKCE pair and opens the authorization URL. handleRedirectUri matches the redirect's state to a
 * session, exchanges the code at the token endpoint and stores the tokens. Refreshes run on one
 * background thread at a time, guarded by refreshInFlight_ and stateMutex_, while token readers
 * wait on refreshFinished_. A refresh answer that misses its deadline may still be awaited and
 * stored later, if the stored refresh token is unchanged; the destructor abandons that wait and
 * joins the thread.
 */
#include "backend/OAuthService.h"

#include "foundation/Encoding.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonUtil.h"
#include "foundation/Jwt.h"
#include "foundation/LogRecord.h"
#include "foundation/Logging.h"
#include "foundation/LoopWakeup.h"
#include "foundation/SecretFingerprint.h"
#include "ipc/UiStatePayloads.h"
#include "ipc/UriLogging.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>

namespace Tarvoline::Zelk {

namespace {

// The member names of an answer and its length: what the log may show of a token answer.
std::string describeAnswer(const std::string& body)
{
    std::string names;
    // The body is parsed without exceptions, so any body can be described; only member names and
    // the size reach the log.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        for (const auto& item : parsed.items())
            names += (names.empty() ? "" : ", ") + item.key();
        names = "members [" + names + "]";
    } else {
        names = "not a JSON object";
    }
    return names + ", " + std::to_string(body.size()) + " bytes";
}

// A member of a token answer that must be a number of seconds within 32 bits; anything else
// makes the answer unreadable (a number beyond the range is not cut to fit).
int32_t secondsMember(const nlohmann::json& answer, const char* name)
{
    // at throws for a missing member, which parseTokenResponse catches as an unreadable answer.
    std::optional<int32_t> seconds = jsonToInt32(answer.at(name));
    if (!seconds)
        throw std::out_of_range(std::string(name) + " is not a 32-bit number of seconds");
    return *seconds;
}

constexpr char kNoRefreshTokenProblem[] = "token answer has no refresh_token";

// An OAuth error code as the log may show it: the registered codes are short words of
// letters and underscores; anything else is the provider's own text and stays out.
std::string errorCodeForLog(const std::string& code)
{
    // A code is logged as it stands only with 1 to 64 characters, each a letter, digit or
    // underscore. For example, "invalid_grant" passes and "bad grant" does not.
    bool plain = !code.empty() && code.size() <= 64 &&
                 std::all_of(code.begin(), code.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
    return plain ? code : std::string("(unreadable error code)");
}

// The "error" member of a token endpoint's answer, when it has one.
std::string answerErrorCode(const std::string& body)
{
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains(OAuthParameter::kError) || !parsed[OAuthParameter::kError].is_string())
        return {};
    return errorCodeForLog(parsed[OAuthParameter::kError].get<std::string>());
}

}  // namespace

// The answer of one refresh's token request, handed from the transport's completion to the
// refresh thread. Shared with the completion, so an answer may come after the service is gone.
struct OAuthService::RefreshAnswer {
    std::string refreshToken;  // the one sent
    std::chrono::steady_clock::time_point started;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<HttpResponse> answer;
    bool abandoned = false;  // the service is going: nobody waits any more

    void deliver(HttpResponse response)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the first answer is kept; a later delivery only wakes waiters.
        if (!answer)
            answer = std::move(response);
        changed.notify_all();
    }
    void abandon()
    {
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = true;
        changed.notify_all();
    }
    // The answer once it has come; nothing at `until` or once abandoned.
    std::optional<HttpResponse> waitUntil(std::chrono::steady_clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_until(lock, until, [this] { return answer.has_value() || abandoned; });
        // Abandonment wins even over an answer already present, so a stopping service never
        // handles it.
        return abandoned ? std::nullopt : answer;
    }
};

namespace {

// Hands the transfer's answer over once; a completion dropped unanswered (a worker that died)
// still ends the wait, as a failure.
struct RefreshAnswerDelivery {
    std::shared_ptr<OAuthService::RefreshAnswer> pending;
    bool delivered = false;

    void deliver(HttpDownloadResponse download)
    {
        HttpResponse response;
        response.result = std::move(download.result);
        response.httpStatus = download.httpStatus;
        response.body.assign(download.body.begin(), download.body.end());
        // delivered is set first, so the destructor adds no failure after a real answer.
        delivered = true;
        pending->deliver(std::move(response));
    }
    ~RefreshAnswerDelivery()
    {
        // Status 0 makes failureForLog name the failure's cause rather than an HTTP status.
        if (!delivered)
            pending->deliver(HttpResponse{makeZelkError(ZelkErrorCode::GeneralFailure, "token refresh",
                                                        "the transfer ended without an answer"),
                                          {},
                                          0});
    }
};

// The transport's failure as the log may show it: the message of an HTTP failure holds the
// provider's answer.
std::string failureForLog(const HttpResponse& response)
{
    return response.httpStatus != 0 ? "HTTP " + std::to_string(response.httpStatus) : failureCause(response.result);
}

}  // namespace

PkcePair createPkcePair(CryptoProvider& crypto)
{
    PkcePair pair;
    // The verifier length is drawn uniformly from 43 to 128. The challenge is the verifier's
    // SHA-256 digest in base64url, sent with method S256.
    pair.codeVerifier = randomString(randomIntInRange(43, 128));
    Sha256Digest digest = crypto.sha256(pair.codeVerifier);
    pair.codeChallenge = base64UrlEncode(std::string(digest.begin(), digest.end()), false);
    pair.codeChallengeMethod = "S256";
    return pair;
}

bool isJwtFormat(const std::string& token)
{
    auto decoded = decodeJwt(token);
    // A token that decodes but has an empty payload does not count.
    return decoded && !decoded->payload.empty();
}

OAuthService::OAuthService(Storage& storage, IHttpTransfer& httpTransfer, CryptoProvider& crypto,
                           ApplicationLauncher& launcher, Clock& clock, const JwtClaimsReader& claimsReader,
                           IOAuthConfigProvider& configProvider, IAuthConfiguration& authConfiguration,
                           OAuthServiceOptions options)
    : storage_(storage),
      httpTransfer_(httpTransfer),
      authConfiguration_(authConfiguration),
      crypto_(crypto),
      launcher_(launcher),
      clock_(clock),
      claimsReader_(claimsReader),
      configProvider_(configProvider),
      options_(std::move(options))
{
    // Without an injected starter, the refresh runs on a plain std::thread.
    if (!options_.startThread)
        options_.startThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

OAuthService::~OAuthService()
{
    // A running refresh uses the storage and the transport: it stops waiting for its answer
    // (the transfer ends on its own, bounded, and its answer is dropped), then it is joined.
    std::shared_ptr<RefreshAnswer> pending;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // stopping_ is set under the same lock that requestTokenWithRefreshToken takes to register
        // its answer. A refresh thus either sees stopping_ or has registered an answer that is
        // abandoned here.
        stopping_ = true;
        pending = refreshAnswer_;
    }
    if (pending)
        pending->abandon();
    waitForRefresh();
}

void OAuthService::waitForRefresh()
{
    std::thread finished;
    {
        std::unique_lock<std::mutex> lock(stateMutex_);
        // The thread is moved out under the lock and joined outside it, because the refresh thread
        // takes stateMutex_ itself before it returns.
        finished = std::move(refreshThread_);
    }
    if (finished.joinable())
        finished.join();
}

OAuthConfig OAuthService::currentConfig(ErrorCode* result)
{
    OAuthConfig config;
    ErrorCode outcome = configProvider_.getOAuthConfig(httpTransfer_, config);
    if (result)
        *result = outcome;
    return config;
}

// --- Sign-in sessions and code exchange ---

ErrorCode OAuthService::startLogin()
{
    spdlog::info("Starting asynchronous OAuth login");
    // Stale sessions go first, so the cap in createLoginSession counts only live ones.
    dropStaleSessions();
    OAuthSessionData& session = createLoginSession();
    std::string url;
    if (ErrorCode result = buildLoginUrl(session, url); result.failed())
        return result;
    // An empty URL is not opened and counts as success.
    if (url.empty())
        return {};
    spdlog::info("Opening login URL {}", url);
    return launcher_.openUrl(url);
}

void OAuthService::dropStaleSessions()
{
    int64_t now = clock_.now();
    loginSessions_.erase(std::remove_if(loginSessions_.begin(), loginSessions_.end(),
                                        [&](const OAuthSessionData& session) {
                                            // A session expires kSessionLifetimeSeconds after
                                            // creation. One dated in the future, after the clock
                                            // went back, is dropped as well.
                                            return now - session.createdAt >= kSessionLifetimeSeconds ||
                                                   now < session.createdAt;
                                        }),
                         loginSessions_.end());
}

OAuthSessionData& OAuthService::createLoginSession()
{
    OAuthSessionData session;
    session.state = randomString(16);
    PkcePair pair = createPkcePair(crypto_);
    session.codeVerifier = pair.codeVerifier;
    session.codeChallenge = pair.codeChallenge;
    session.codeChallengeMethod = pair.codeChallengeMethod;
    session.createdAt = clock_.now();
    // At most kMaxSessions are kept. The oldest go first, so enough new logins leave an older
    // pending redirect without a session.
    while (loginSessions_.size() >= kMaxSessions)
        loginSessions_.erase(loginSessions_.begin());
    loginSessions_.push_back(std::move(session));
    // The reference points into loginSessions_ and stays good only until the vector next changes.
    return loginSessions_.back();
}

ErrorCode OAuthService::buildLoginUrl(OAuthSessionData& session, std::string& url)
{
    url.clear();
    ErrorCode result;
    OAuthConfig config = currentConfig(&result);
    if (result.failed())
        return result;
    // The config is kept in the session, so the code exchange uses the endpoints and client the
    // URL was built with.
    session.config = config;
    AuthorizationRequest request;
    request.clientId = config.clientId;
    request.responseType = "code";
    request.state = session.state;
    request.scope = config.scope;
    request.redirectUri = config.redirectUri;
    request.codeChallenge = session.codeChallenge;
    request.codeChallengeMethod = session.codeChallengeMethod;
    url = appendQueryString(config.authorizationEndpoint, request);
    return {};
}

ErrorCode OAuthService::handleRedirectUri(const std::string& uri)
{
    if (authConfiguration_.getEnvironment() == EnvironmentType::Production)
        spdlog::info("Received URI redirect");
    else
        spdlog::info("Received URI redirect: {}", redactUriForLog(uri));
    // The URI is kept even with no callback set; without one, no exchange is made now.
    lastRedirectUri_ = uri;
    if (!tokensChangedCallback_)
        return {};
    ErrorCode result;
    std::string cause;
    bool ignored = false;
    // A redelivered redirect sets ignored and returns quietly; any other failure is logged and
    // returned with its cause.
    if (exchangeAuthorizationCode(result, cause, ignored)) {
        tokensChangedCallback_();
        return {};
    }
    if (ignored)
        return {};
    spdlog::error("Browser sign-in failed: {}", cause);
    return makeZelkError(ZelkErrorCode::AuthorisationFailure, cause);
}

void OAuthService::setTokensChangedCallback(std::function<void()> callback)
{
    tokensChangedCallback_ = std::move(callback);
}

std::optional<TokenSet> OAuthService::exchangeAuthorizationCode(ErrorCode& result, std::string& cause, bool& ignored)
{
    if (!lastRedirectUri_ || lastRedirectUri_->empty()) {
        spdlog::error("Empty OAuth response");
        cause = "empty redirect";
        return std::nullopt;
    }
    RedirectParameters parameters = parseRedirectParameters(*lastRedirectUri_);
    // The redirect is consumed before any check, so a failed attempt needs a new redirect.
    lastRedirectUri_.reset();
    dropStaleSessions();
    if (parameters.code.empty()) {
        spdlog::error("Error parsing token from redirect URL");
        // The provider's description is its own free text: only its error code is named.
        cause = parameters.error.empty() ? std::string("redirect has no code")
                                         : "identity provider answered " + errorCodeForLog(parameters.error);
        return std::nullopt;
    }
    auto match = std::find_if(loginSessions_.begin(), loginSessions_.end(),
                              [&](const OAuthSessionData& session) { return session.state == parameters.state; });
    // A state found in finishedStates_ but in no live session is a redelivery of a finished
    // sign-in. A state in neither list is a mismatch and fails.
    if (match == loginSessions_.end() &&
        std::find(finishedStates_.begin(), finishedStates_.end(), parameters.state) != finishedStates_.end()) {
        // The browser delivered a redirect once more (a reload, a second forwarder): its sign-in
        // has run, so there is nothing to fail and nothing to change.
        spdlog::warn("Can't find matching OAuth session data: the redirect matches no sign-in in progress (its "
                     "sign-in has already ended); ignored");
        ignored = true;
        return std::nullopt;
    }
    if (match == loginSessions_.end()) {
        spdlog::error("Can't find matching OAuth session data");
        cause = "state mismatch";
        return std::nullopt;
    }
    // One redirect, one exchange: a replayed redirect finds no session.
    OAuthSessionData session = *match;
    // The session is erased, and its state added to the bounded finishedStates_ list, before the
    // exchange. A second redirect with the same state is then ignored rather than exchanged again,
    // even if this exchange fails.
    loginSessions_.erase(match);
    if (finishedStates_.size() >= kMaxSessions)
        finishedStates_.erase(finishedStates_.begin());
    finishedStates_.push_back(session.state);

    std::optional<std::string> body = requestTokenWithAuthorizationCode(session, parameters, result, cause);
    if (!body) {
        // A redirect without an API token has none to name: the field is left out.
        if (parameters.apiToken.empty())
            logRecord(spdlog::level::err, "Error requesting access token from auth code {}", result);
        else
            logRecord(spdlog::level::err, "Error requesting access token from auth code {}, API token: {}", result,
                      secretFingerprint(parameters.apiToken));
        return std::nullopt;
    }
    std::unique_lock<std::mutex> lock(stateMutex_);
    // The store waits for any refresh to end. Passing no kept refresh token makes it a sign-in
    // store, which must persist or fail.
    waitWhileRefreshing(lock);
    return storeTokenResponse(*body, result, nullptr, &cause);
}

std::optional<std::string> OAuthService::requestTokenWithAuthorizationCode(const OAuthSessionData& session,
                                                                           const RedirectParameters& parameters,
                                                                           ErrorCode& result, std::string& cause)
{
    HttpParameters form = {{OAuthParameter::kGrantType, OAuthParameter::kAuthorizationCodeGrant},
                           {OAuthParameter::kClientId, session.config.clientId},
                           {"code_verifier", session.codeVerifier},
                           {OAuthParameter::kRedirectUri, session.config.redirectUri},
                           {OAuthParameter::kCode, parameters.code}};
    // The call blocks on the future until the answer comes.
    HttpResponse answer =
        httpTransfer_.postAsync(session.config.tokenEndpoint, form, {}, options_.tokenPostSeconds).get();
    if (answer.result.failed()) {
        result = answer.result;
        // Status 0 means no HTTP answer came. With a status, the error is replaced so the body's
        // text goes no further, and only a plain error code from the body joins the cause, e.g.
        // "token endpoint answered HTTP 400 invalid_grant".
        if (answer.httpStatus == 0) {
            cause = "token endpoint not reached";
        } else {
            // The transport's error carries the answer's body, the provider's own text: the
            // status stands for it.
            result = makeZelkError(ZelkErrorCode::HttpFailure, std::to_string(answer.httpStatus));
            std::string code = answerErrorCode(answer.body);
            cause = "token endpoint answered HTTP " + std::to_string(answer.httpStatus) +
                    (code.empty() ? std::string() : " " + code);
        }
        return std::nullopt;
    }
    return answer.body;
}

std::optional<TokenSet> OAuthService::parseTokenResponse(int64_t now, const std::string& body,
                                                         const std::string* keptRefreshToken, std::string* problem)
{
    auto fail = [problem](const std::string& text) -> std::optional<TokenSet> {
        if (problem)
            *problem = text;
        return std::nullopt;
    };
    try {
        nlohmann::json answer = nlohmann::json::parse(body);
        if (!answer.is_object())
            return fail("token answer is not a JSON object");
        // issued_at from the answer replaces the local clock when present. expiresAt = issuedAt +
        // expires_in, e.g. 1000 + 3600 = 4600.
        int64_t issuedAt = answer.contains("issued_at") ? static_cast<int64_t>(secondsMember(answer, "issued_at"))
                                                        : now;
        const bool hasRefreshToken = answer.contains(OAuthParameter::kRefreshToken);
        // An answer with an access token but no refresh token is usable only on a refresh, where
        // the kept token fills in; on a sign-in it fails with kNoRefreshTokenProblem.
        if (answer.contains(OAuthParameter::kAccessToken) && answer.contains(OAuthParameter::kExpiresIn) &&
            !hasRefreshToken && !keptRefreshToken) {
            return fail(kNoRefreshTokenProblem);
        }
        if (answer.contains(OAuthParameter::kAccessToken) && answer.contains(OAuthParameter::kExpiresIn)) {
            int32_t expiresIn = secondsMember(answer, OAuthParameter::kExpiresIn);
            TokenSet tokens;
            // get<std::string> throws on a non-string, and the catch below turns that into an
            // unreadable answer.
            tokens.accessToken = answer[OAuthParameter::kAccessToken].get<std::string>();
            // A refresh answer may leave the refresh token out: the one held stays good.
            tokens.refreshToken = hasRefreshToken ? answer[OAuthParameter::kRefreshToken].get<std::string>()
                                                  : *keptRefreshToken;
            if (answer.contains("id_token")) {
                tokens.idToken = answer["id_token"].get<std::string>();
                // User details come only from the id token. readIdTokenUser answers nothing only
                // when both readers fail.
                if (auto user = readIdTokenUser(tokens.idToken)) {
                    tokens.userDisplayName = user->username;
                    tokens.userEmail = user->email;
                }
            }
            tokens.issuedAt = issuedAt;
            tokens.expiresAt = issuedAt + expiresIn;
            return tokens;
        }
        // An error answer is named only when it has both error and error_description; one with
        // only error falls to the generic failure.
        if (answer.contains(OAuthParameter::kError) && answer.contains(OAuthParameter::kErrorDescription)) {
            // The description is the provider's free text: the log names the error code only.
            std::string code = errorCodeForLog(answer[OAuthParameter::kError].get<std::string>());
            spdlog::error("Access token error: {}", code);
            return fail("token endpoint answered " + code);
        }
        return fail("token answer has no access_token or expires_in");
    } catch (const std::exception& error) {
        spdlog::error("Access token parse error: {}", jsonErrorText(error));
        return fail("token answer unreadable");
    }
}

std::optional<UserLoginInfo> OAuthService::readIdTokenUser(const std::string& idToken) const
{
    auto name = claimsReader_.userDisplayName(idToken);
    auto email = claimsReader_.userEmail(idToken);
    // Either field may be empty, since a reader that failed gives an empty string here.
    if (!name && !email)
        return std::nullopt;
    return UserLoginInfo{name.value_or(""), email.value_or("")};
}

bool OAuthService::refreshTokenMarkedInvalid() const
{
    // A marker file in the app folder makes the token count as invalid, whatever its expiry.
    return fileSystem().exists(storage_.appFolderFilePath("invalidrefreshtoken"));
}

bool OAuthService::accessTokenMarkedInvalid() const
{
    return fileSystem().exists(storage_.appFolderFilePath("invalidaccesstoken"));
}

std::optional<TokenSet> OAuthService::storeTokenResponse(const std::string& body, ErrorCode& result,
                                                         const std::string* keptRefreshToken, std::string* problem)
{
    std::string why;
    std::optional<TokenSet> tokens = parseTokenResponse(clock_.now(), body, keptRefreshToken, &why);
    // Tokens that parse are still rejected while the refresh-token marker file exists.
    if (!tokens || refreshTokenMarkedInvalid()) {
        // The sign-in names a missing refresh token in its own failure line.
        if (tokens || why != kNoRefreshTokenProblem)
            spdlog::error("Error extracting access token from JWT, t={}, contents: \n{}", clock_.now(),
                          describeAnswer(body));
        if (problem)
            *problem = tokens ? "refresh token marked invalid" : why;
        result = makeZelkError(ZelkErrorCode::GeneralFailure);
        return std::nullopt;
    }
    // Worked out before storage fills in missing fields. It is true only on a refresh whose answer
    // carried the same refresh token or none.
    const bool refreshTokenKept = keptRefreshToken && tokens->refreshToken == *keptRefreshToken;
    if (tokens->idToken.empty()) {
        // An answer without an id token keeps the stored user name, email and id token, so a
        // refresh does not lose them.
        if (auto stored = storage_.loadTokens()) {
            tokens->userDisplayName = stored->userDisplayName;
            tokens->userEmail = stored->userEmail;
            tokens->idToken = stored->idToken;
        }
    }
    OAuthConfig config = currentConfig();
    if (config.environment == EnvironmentType::Production || !config.valid) {
        spdlog::info("Access token received");
    } else {
        spdlog::info("Access token received: {}", secretFingerprint(tokens->accessToken));
        spdlog::info("Storing refresh token: {}", secretFingerprint(tokens->refreshToken));
    }
    if (keptRefreshToken) {
        // A renewal is kept in memory even when a store fails (Storage logs it): the refresh
        // token it replaces is spent.
        storage_.storeTokens(*tokens);
    } else if (ErrorCode stored = storage_.storeSignIn(*tokens); stored.failed()) {
        // A sign-in that a restart would undo is none: the earlier state stays and the caller
        // hears the failure.
        if (problem)
            *problem = "the sign-in could not be stored (" + stored.code.message() + ")";
        result = stored;
        return std::nullopt;
    }
    // The expiry information describes the refresh token held; a kept one keeps it.
    if (!refreshTokenKept)
        storage_.clearExpiryInfo();
    return tokens;
}

// --- Refresh and token access ---

void OAuthService::waitWhileRefreshing(std::unique_lock<std::mutex>& lock)
{
    // The wait releases stateMutex_. refreshInFlight_ is atomic, so isIdle reads it without the
    // lock.
    refreshFinished_.wait(lock, [this] { return !refreshInFlight_.load(); });
}

bool OAuthService::isStoredAccessTokenValid()
{
    auto tokens = storage_.loadTokens();
    // Usable means accessTokenUsableAt accepts the current time and no invalid-access marker file
    // exists.
    return tokens && tokens->accessTokenUsableAt(clock_.now()) && !accessTokenMarkedInvalid();
}

bool OAuthService::hasValidAccessToken()
{
    {
        std::unique_lock<std::mutex> lock(stateMutex_);
        waitWhileRefreshing(lock);
        if (isStoredAccessTokenValid())
            return true;
    }
    // The lock is dropped for this call, which takes it itself; the second wait covers any refresh
    // it started.
    ensureValidAccessTokenAsync();
    std::unique_lock<std::mutex> lock(stateMutex_);
    waitWhileRefreshing(lock);
    return isStoredAccessTokenValid();
}

void OAuthService::ensureValidAccessTokenAsync()
{
    std::unique_lock<std::mutex> lock(stateMutex_);
    // No refresh starts while one runs, without stored tokens, while the access token is usable,
    // or while a late answer to an earlier refresh is awaited.
    if (refreshInFlight_ || !storage_.loadTokens() || isStoredAccessTokenValid() || lateRefreshAnswerAwaited())
        return;
    spdlog::info("Ensuring valid access token (on-demand refresh)");
    startAsyncRefresh();
}

void OAuthService::refreshIfStale()
{
    std::unique_lock<std::mutex> lock(stateMutex_);
    // A refresh here depends on the refresh token's age, not on the access token's expiry.
    if (!refreshInFlight_ && isRefreshDue(storage_, clock_, refreshThresholdSeconds_) && !lateRefreshAnswerAwaited())
        startAsyncRefresh();
}

bool OAuthService::lateRefreshAnswerAwaited()
{
    if (!lateAnswerAwaited_)
        return false;
    spdlog::info("Token refresh not started: the answer to the previous refresh is still awaited");
    return true;
}

bool OAuthService::isRefreshDue(Storage& storage, const Clock& clock, int64_t thresholdSeconds)
{
    auto tokens = storage.loadTokens();
    if (!tokens || tokens->refreshToken.empty())
        return false;
    // The age comes from the refresh token's own iat claim; a token without a readable one is
    // never due.
    auto issued = getJwtClaimTime(tokens->refreshToken, "iat");
    if (!issued)
        return false;
    int64_t age = clock.now() - *issued;
    // Thresholds of 300 or less become 300, e.g. 120 still waits 300 s; from 301 up the given
    // value is used.
    int64_t threshold = thresholdSeconds >= 301 ? thresholdSeconds : 300;
    return age >= threshold;
}

bool OAuthService::isIdle() { return !refreshInFlight_.load(); }

void OAuthService::setRefreshThreshold(int64_t seconds) { refreshThresholdSeconds_ = seconds; }

void OAuthService::startAsyncRefresh()
{
    // Called with the lock held and no refresh in flight, so the previous thread (if any) has
    // already cleared the flag and is about to return.
    refreshInFlight_.exchange(true);
    // The finished thread is joined before refreshThread_ is reused, because assigning over a
    // joinable std::thread calls std::terminate.
    if (refreshThread_.joinable())
        refreshThread_.join();
    try {
        refreshThread_ = options_.startThread([this] { runAsyncRefresh(); });
    } catch (const std::exception& error) {
        // When no thread starts, the flag is cleared and waiters are woken here, since no
        // runAsyncRefresh will do it.
        spdlog::error("OAuthService: the token refresh thread could not be started: {}", error.what());
        refreshInFlight_.exchange(false);
        refreshFinished_.notify_all();
    }
}

void OAuthService::runAsyncRefresh()
{
    spdlog::info("Attempt to refresh tokens asynchronously");
    try {
        ErrorCode result;
        // result is not used; the refresh acts through what it stores or clears.
        refreshTokens(result);
    } catch (const std::exception& error) {
        spdlog::error("OAuthService: token refresh failed: {}", error.what());
    } catch (...) {
        spdlog::error("OAuthService: token refresh failed");
    }
    std::shared_ptr<RefreshAnswer> late;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        refreshInFlight_.exchange(false);
        // The flag is cleared under the lock that also picks up the late answer. While that answer
        // is awaited, refreshInFlight_ is already false, and lateAnswerAwaited_ blocks new
        // refreshes.
        if (lateAnswerAwaited_)
            late = refreshAnswer_;
    }
    refreshFinished_.notify_all();
    // Whatever waits for the service to be idle again waits on the engine loop.
    wakeEngineLoop();
    if (!late)
        return;
    try {
        storeLateRefreshAnswer(*late);
    } catch (const std::exception& error) {
        spdlog::error("OAuthService: storing a late token refresh answer failed: {}", error.what());
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Cleared only after the late store ends, so no new refresh can register a refreshAnswer_ that
    // this reset would drop.
    lateAnswerAwaited_ = false;
    refreshAnswer_.reset();
}

void OAuthService::storeLateRefreshAnswer(RefreshAnswer& pending)
{
    // The transfer ends by its own time limit; the margin covers the hand-over of its answer.
    const auto until = pending.started +
                       std::chrono::seconds(options_.tokenPostSeconds + options_.lateRefreshAnswerSeconds + 5);
    std::optional<HttpResponse> answer = pending.waitUntil(until);
    if (!answer) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // After the destructor's abandon, no warning is logged.
        if (!stopping_)
            spdlog::warn("Token refresh: no late answer came; keeping the stored tokens");
        return;
    }
    if (answer->result.failed()) {
        spdlog::warn("Token refresh: the late answer is a failure too ({}); keeping the stored tokens",
                     failureForLog(*answer));
        return;
    }
    std::unique_lock<std::mutex> lock(stateMutex_);
    // A sign-out, a new sign-in or a dropped session since the refresh started wins over its answer.
    std::optional<TokenSet> stored = storage_.loadTokens();
    // The late answer is used only while the refresh token it was spent for is still the stored
    // one.
    if (!stored || stored->refreshToken != pending.refreshToken) {
        spdlog::info("Token refresh: late answer dropped, the stored tokens changed meanwhile");
        return;
    }
    ErrorCode result;
    if (storeTokenResponse(answer->body, result, &pending.refreshToken))
        spdlog::info("Token refresh: late answer stored");
    else
        spdlog::warn("Token refresh: the late answer is unusable; keeping the stored tokens");
}

std::optional<TokenSet> OAuthService::refreshTokens(ErrorCode& result)
{
    spdlog::info("retrieve and validate access token");
    auto tokens = storage_.loadTokens();
    if (!tokens) {
        spdlog::info("No refresh token in storage, login required.");
        return std::nullopt;
    }
    if (tokens->accessTokenUsableAt(clock_.now()) && !accessTokenMarkedInvalid()) {
        spdlog::info("Access token valid");
        return tokens;
    }
    std::string refreshToken = tokens->refreshToken;
    std::string idToken = tokens->idToken;
    bool loginRequired = false;
    if (refreshToken.empty()) {
        result = makeZelkError(ZelkErrorCode::AuthorisationFailure);
        loginRequired = true;
    } else {
        spdlog::info("Requesting access token with refresh token");
        OAuthConfig config = currentConfig();
        if (config.environment != EnvironmentType::Production)
            spdlog::info("refresh token: {}", secretFingerprint(refreshToken));
        // An invalid config returns without clearing anything, so the stored tokens survive a
        // start without a connection.
        if (!config.valid) {
            spdlog::warn("OAuthService: the sign-in service addresses could not be obtained; the internet "
                         "connection may be down");
            return std::nullopt;
        }
        bool rejected = false;
        std::optional<std::string> body = requestTokenWithRefreshToken(refreshToken, result, rejected);
        if (body) {
            if (auto renewed = storeTokenResponse(*body, result, &refreshToken))
                return renewed;
            // An answer that cannot be stored, or a rejected grant, requires a new login. A
            // deadline or transport failure keeps the stored tokens.
            loginRequired = true;
        } else if (rejected) {
            loginRequired = true;
        } else {
            spdlog::warn("Token refresh failed without the grant being rejected - keeping the stored tokens");
            return std::nullopt;
        }
    }
    if (loginRequired) {
        // Before the tokens are cleared, the id token's sub and the refresh token's exp are saved
        // as expiry information, only when both are readable and non-zero.
        if (!idToken.empty() && !refreshToken.empty()) {
            ExpiryInfo info;
            info.userID = getJwtSubject(idToken).value_or("");
            info.expiryTime = getJwtClaimTime(refreshToken, "exp").value_or(0);
            if (!info.userID.empty() && info.expiryTime != 0)
                storage_.storeExpiryInfo(info);
        }
        storage_.clearTokens();
        // tokensDropped_ stays set until takeTokensDroppedNotice reads and clears it.
        tokensDropped_ = true;
        spdlog::info("Refresh access token failed, login required.");
    }
    return std::nullopt;
}

std::optional<std::string> OAuthService::requestTokenWithRefreshToken(const std::string& refreshToken,
                                                                      ErrorCode& result, bool& rejected)
{
    ScopedDurationLogger duration("token refresh");
    OAuthConfig config = currentConfig();
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = config.tokenEndpoint;
    request.parameters = {{OAuthParameter::kGrantType, OAuthParameter::kRefreshToken},
                          {OAuthParameter::kClientId, config.clientId},
                          {OAuthParameter::kRefreshToken, refreshToken}};
    // The refresh waits tokenPostSeconds for the answer; its transfer may run longer, so that
    // an answer the provider sends late (having spent the refresh token) is not lost.
    request.timeoutSeconds = options_.tokenPostSeconds + std::max(options_.lateRefreshAnswerSeconds, 0);
    auto pending = std::make_shared<RefreshAnswer>();
    pending->refreshToken = refreshToken;
    pending->started = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // Checked under the lock before registering. Once stopping_ is set, the destructor has
        // already read refreshAnswer_, so a later registration would never be abandoned.
        if (stopping_) {
            result = makeZelkError(ZelkErrorCode::GeneralFailure);
            return std::nullopt;
        }
        refreshAnswer_ = pending;
    }
    auto delivery = std::make_shared<RefreshAnswerDelivery>();
    delivery->pending = pending;
    httpTransfer_.request(std::move(request),
                          [delivery](HttpDownloadResponse response) { delivery->deliver(std::move(response)); });
    // Only the completion now holds delivery, so a completion destroyed without being called
    // triggers the failure delivery.
    delivery.reset();
    std::optional<HttpResponse> received = pending->waitUntil(pending->started +
                                                              std::chrono::seconds(options_.tokenPostSeconds));
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        stopped = stopping_;
        // A missed deadline keeps refreshAnswer_ for runAsyncRefresh to wait on, unless the
        // service is stopping or no late time is set.
        lateAnswerAwaited_ = !received && !stopped && options_.lateRefreshAnswerSeconds > 0;
        if (!lateAnswerAwaited_)
            refreshAnswer_.reset();
    }
    if (!received) {
        if (!stopped)
            spdlog::error("Token refresh: no answer within its deadline of {} s", options_.tokenPostSeconds);
        result = makeZelkError(ZelkErrorCode::HttpFailure, "0",
                               kDeadlineDetail + std::to_string(options_.tokenPostSeconds) + " s");
        return std::nullopt;
    }
    const HttpResponse& answer = *received;
    auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    // rejected is worked out before the failure check. An invalid_grant answer that arrives as a
    // failed HTTP result still marks the grant as rejected for refreshTokens.
    rejected = parsed.is_object() && parsed.contains(OAuthParameter::kError) &&
               parsed[OAuthParameter::kError].is_string() &&
               parsed[OAuthParameter::kError].get<std::string>() == "invalid_grant";
    if (answer.result.failed()) {
        result = answer.result;
        return std::nullopt;
    }
    if (rejected) {
        result = makeZelkError(ZelkErrorCode::AuthorisationFailure);
        return std::nullopt;
    }
    return answer.body;
}

ErrorCode OAuthService::logout(const std::string& idToken, const std::string& accessToken)
{
    OAuthConfig config = currentConfig();
    if (!config.valid)
        return makeZelkError(ZelkErrorCode::HttpFailure);
    spdlog::info("Logout using cURL");
    // The access token goes in a Bearer header and the id token as id_token_hint; the call blocks
    // until the answer comes.
    HttpResponse answer = httpTransfer_
                              .getAsync(config.endSessionEndpoint, {{"id_token_hint", idToken}},
                                        {{"Authorization", "Bearer " + accessToken}}, options_.endSessionSeconds)
                              .get();
    return answer.result;
}

bool OAuthService::hasStoredTokens()
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    // While a refresh runs, tokens count as present without reading storage the refresh may be
    // changing.
    if (refreshInFlight_)
        return true;
    return storage_.loadTokens().has_value();
}

bool OAuthService::tryGetTokens(std::optional<TokenSet>& tokens)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    // false means a refresh is running and tokens was left unchanged; getTokens waits instead.
    if (refreshInFlight_)
        return false;
    tokens = storage_.loadTokens();
    return true;
}

std::optional<TokenSet> OAuthService::getTokens()
{
    std::unique_lock<std::mutex> lock(stateMutex_);
    waitWhileRefreshing(lock);
    return storage_.loadTokens();
}

std::optional<TokenSet> OAuthService::takeTokens()
{
    std::unique_lock<std::mutex> lock(stateMutex_);
    waitWhileRefreshing(lock);
    auto tokens = storage_.loadTokens();
    // Read and cleared under one lock, after any refresh has ended.
    storage_.clearTokens();
    return tokens;
}

void OAuthService::clearTokens()
{
    std::unique_lock<std::mutex> lock(stateMutex_);
    waitWhileRefreshing(lock);
    storage_.clearTokens();
}

// exchange reads and clears in one step, so each drop is reported once.
bool OAuthService::takeTokensDroppedNotice() { return tokensDropped_.exchange(false); }

bool OAuthService::tryGetExpiryInfo(std::optional<ExpiryInfo>& info)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (refreshInFlight_)
        return false;
    info = storage_.readExpiryInfo();
    return true;
}

}  // namespace Tarvoline::Zelk
