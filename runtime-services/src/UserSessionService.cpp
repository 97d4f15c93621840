/*
 * Answers three runtime requests about the signed-in user. Profile and sign-in requests first wait
 * on the task queue until no token refresh runs, then read the tokens: unreadable tokens mean
 * another wait at the same attempt, a usable access token lets the request go on, and an unusable
 * one starts one refresh and one retry, after which the request fails. Profiles are fetched
 * through a backend request pipeline whose address carries the access token's subject, and
 * readProfileAnswer turns the JSON into the reply. Third-party linking looks up an endpoint
 * asynchronously, and a queued task opens it with the launcher once the lookup is done.
 */
#include "runtime-services/UserSessionService.h"

#include "backend/JwtClaims.h"
#include "engine/EngineContext.h"
#include "backend/RuntimeServiceHelpers.h"
#include "foundation/LogRecord.h"
#include "foundation/Strings.h"
#include "runtime-services/EndpointAddress.h"

#include <spdlog/spdlog.h>

#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace Tarvoline::Zelk {

namespace {

// A member that exists is read as a string (null included, which fails).
void readString(const nlohmann::json& object, const char* key, std::string& out)
{
    auto it = object.find(key);
    if (it != object.end())
        out = it->get<std::string>();
}

// A member that exists and is not null is read as a string.
void readOptionalString(const nlohmann::json& object, const char* key, std::string& out)
{
    auto it = object.find(key);
    if (it != object.end() && !it->is_null())
        out = it->get<std::string>();
}

// The consent members never fail the answer: each is kept only when it has the right form.
void readConsent(const nlohmann::json& content, UserProfileInfo& profile)
{
    auto consent = content.find("dataLoggingConsent");
    if (consent != content.end() && consent->is_boolean())
        profile.dataLoggingConsent = consent->get<bool>();
    auto timestamp = content.find("dataLoggingConsentTimestamp");
    if (timestamp != content.end() && timestamp->is_string()) {
        // A timestamp that does not parse leaves the field as it was.
        if (std::optional<int64_t> seconds = parseIsoUtcTime(timestamp->get<std::string>()))
            profile.dataLoggingConsentTimestamp = *seconds;
    }
}

}  // namespace

// Content that is not an object still yields a successful, signed-in answer with an empty profile;
// only a member of the wrong type fails it.
GetUserProfileInfoResponseMessage readProfileAnswer(int32_t requestID, const nlohmann::json& content)
{
    GetUserProfileInfoResponseMessage response;
    response.requestID = requestID;
    UserProfileInfo& profile = response.profile;
    try {
        if (content.is_object()) {
            readString(content, "id", profile.userId);
            readOptionalString(content, "email", profile.email);
            readOptionalString(content, "givenName", profile.givenName);
            readOptionalString(content, "surname", profile.surname);
            auto linked = content.find("linkedAccounts");
            if (linked != content.end() && linked->is_array()) {
                for (const nlohmann::json& element : *linked) {
                    LinkedAccount account;
                    if (element.is_object()) {
                        readString(element, "id", account.userId);
                        readString(element, "provider", account.provider);
                    }
                    // Elements that are not objects still add an account, with empty fields.
                    profile.linkedAccounts.push_back(std::move(account));
                }
            }
            readConsent(content, profile);
        }
    } catch (const nlohmann::json::exception& e) {
        spdlog::error("UserSessionService: failed to process response: {}", e.what());
        // Returned before success is set; fields read before the error stay in the profile.
        return response;
    }
    response.success = true;
    response.isLoggedIn = true;
    spdlog::info("UserSessionService: user profile info retrieved successfully for user '{}'", profile.userId);
    return response;
}

// Every profile request runs through this one pipeline, configured once here.
UserSessionService::UserSessionService(EngineContext& context, DeferredTaskQueue& taskQueue)
    : context_(context),
      taskQueue_(taskQueue),
      pipeline_(
          BackendRequestPipeline::Builder(context, taskQueue, ServiceEndpointId::RuntimeUserView, "UserSessionService")
              .detectScopeChange()
              .expectJwtClaim("content")
              .allowSimulation()
              .build())
{
}

UserSessionService::~UserSessionService() = default;

void UserSessionService::getUserProfileInfo(const GetUserProfileInfoMessage& request, ProfileNotifier completion)
{
    int32_t requestID = request.requestID;
    // Queued tasks hold this, so the service must outlive them.
    RuntimeServiceHelpers::runWhenTokenRefreshIdle(taskQueue_, context_, [this, requestID, completion] {
        profileAttempt(requestID, completion, 0);
    });
}

void UserSessionService::profileAttempt(int32_t requestID, ProfileNotifier completion, int attempt)
{
    std::optional<TokenSet> tokens;
    // Tokens cannot be read right now: wait again without counting an attempt.
    if (!context_.oauthService().tryGetTokens(tokens)) {
        RuntimeServiceHelpers::runWhenTokenRefreshIdle(taskQueue_, context_, [this, requestID, completion, attempt] {
            profileAttempt(requestID, completion, attempt);
        });
        return;
    }
    GetUserProfileInfoResponseMessage response;
    response.requestID = requestID;
    // No tokens: the answer succeeds with an empty profile and without isLoggedIn being set.
    if (!tokens) {
        response.success = true;
        completion(response);
        return;
    }
    if (tokens->accessTokenUsableAt(context_.clock().now())) {
        fetchProfile(requestID, *tokens, std::move(completion));
        return;
    }
    // Only the first attempt asks for a refresh, so a token that stays unusable ends after one
    // retry instead of looping.
    if (attempt == 0) {
        context_.oauthService().ensureValidAccessTokenAsync();
        RuntimeServiceHelpers::runWhenTokenRefreshIdle(taskQueue_, context_, [this, requestID, completion] {
            profileAttempt(requestID, completion, 1);
        });
        return;
    }
    // The refresh gave no access token but kept the tokens: the request failed, the user is
    // still signed in.
    response.isLoggedIn = true;
    response.error = "no access token";
    completion(response);
}

bool UserSessionService::tokensHeld()
{
    std::optional<TokenSet> tokens;
    // Tokens that cannot be read now count as held, so a busy token store does not report a
    // sign-out.
    return !context_.oauthService().tryGetTokens(tokens) || tokens.has_value();
}

void UserSessionService::fetchProfile(int32_t requestID, const TokenSet& tokens, ProfileNotifier completion)
{
    // The builder runs later, so it keeps a copy of the token and a pointer to the transfer, which
    // must still exist by then.
    IHttpTransfer* transfer = &context_.httpTransfer();
    BackendRequest request;
    request.buildUrl = [accessToken = tokens.accessToken,
                        transfer](const std::string& endpoint) -> std::optional<std::string> {
        // The user id is the access token's subject; without one, the request gets no address.
        std::optional<std::string> userId = getJwtSubject(accessToken);
        if (!userId) {
            spdlog::error("UserSessionService: failed to extract user ID from access token");
            return std::nullopt;
        }
        std::string url = endpoint;
        // The id is one path element: encoded, it cannot name another resource.
        if (!replaceAll(url, "{userId}", transfer->urlEncode(*userId))) {
            spdlog::error("UserSessionService: failed to set user ID in URL");
            return std::nullopt;
        }
        return url;
    };
    // A failed request is no sign-out: the answer says whether the user still holds tokens.
    pipeline_.run(std::move(request), [this, requestID, completion = std::move(completion)](BackendResponse& answer) {
        GetUserProfileInfoResponseMessage response;
        response.requestID = requestID;
        // A readable answer goes through readProfileAnswer; if that fails, or the request itself
        // failed, the reply carries the current sign-in state and a cause.
        if (!answer.failed)
            response = readProfileAnswer(requestID, answer.content);
        if (!response.success) {
            response.isLoggedIn = tokensHeld();
            // A transport failure gives its own cause; a failed parse gives "unexpected answer".
            response.error = answer.failed ? answer.cause : "unexpected answer";
        }
        completion(response);
    });
}

void UserSessionService::triggerSignIn(const TriggerSignInMessage& request, SignInNotifier completion)
{
    int32_t requestID = request.requestID;
    // Queued like a profile request, so a running refresh settles first.
    RuntimeServiceHelpers::runWhenTokenRefreshIdle(taskQueue_, context_, [this, requestID, completion] {
        signInAttempt(requestID, completion, 0);
    });
}

void UserSessionService::signInAttempt(int32_t requestID, SignInNotifier completion, int attempt)
{
    std::optional<TokenSet> tokens;
    // Same wait on unreadable tokens as in profileAttempt.
    if (!context_.oauthService().tryGetTokens(tokens)) {
        RuntimeServiceHelpers::runWhenTokenRefreshIdle(taskQueue_, context_, [this, requestID, completion, attempt] {
            signInAttempt(requestID, completion, attempt);
        });
        return;
    }
    TriggerSignInResponseMessage response;
    response.requestID = requestID;
    // A usable access token means no new sign-in is started.
    if (tokens && tokens->accessTokenUsableAt(context_.clock().now())) {
        response.success = true;
        response.alreadyLoggedIn = true;
        completion(response);
        return;
    }
    // Tokens without a usable access token: one refresh and retry, then a failure rather than a
    // fresh sign-in.
    if (tokens) {
        if (attempt == 0) {
            context_.oauthService().ensureValidAccessTokenAsync();
            RuntimeServiceHelpers::runWhenTokenRefreshIdle(taskQueue_, context_, [this, requestID, completion] {
                signInAttempt(requestID, completion, 1);
            });
            return;
        }
        response.error = "no access token";
        completion(response);
        return;
    }
    // Only a user without any tokens reaches the sign-in start.
    ISessionControl* session = context_.sessionControl();
    if (session == nullptr) {
        logRecord(spdlog::level::err, "UserSessionService: failed to start OAuth login: {}",
                  makeZelkError(ZelkErrorCode::GeneralFailure, "no session control"));
        response.error = "failed";
        completion(response);
        return;
    }
    // The reply is sent from this callback, with success or the failure's cause.
    session->startSignIn([requestID, completion](const ErrorCode& result) {
        TriggerSignInResponseMessage answer;
        answer.requestID = requestID;
        if (result.failed()) {
            logRecord(spdlog::level::err, "UserSessionService: failed to start OAuth login: {}", result);
            answer.error = failureCause(result);
        } else {
            answer.success = true;
        }
        completion(answer);
    });
}

void UserSessionService::triggerLinkWithThirdParty(const TriggerLinkWithThirdPartyMessage& request,
                                                   ResultNotifier<TriggerLinkWithThirdPartyResponseMessage> completion)
{
    // The discovery lookup encodes the provider itself.
    auto lookup = std::make_shared<std::future<EndpointLookupResult>>(
        lookupEndpointAsync(ServiceEndpointId::LinkWithThirdParty, context_.authConfiguration().getEnvironment(),
                            context_.httpTransfer(), taskQueue_, {{"third-party", request.provider}}));
    // Request fields are copied out, since the task runs after this call returns.
    int32_t requestID = request.requestID;
    std::string provider = request.provider;
    ApplicationLauncher* launcher = &context_.launcher();
    // The condition checks the future without waiting, so once it holds the task's get below
    // returns at once; the future is shared so both functions reach it.
    taskQueue_.post([lookup] { return lookup->wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                    [lookup, requestID, provider, launcher, completion = std::move(completion)] {
                        TriggerLinkWithThirdPartyResponseMessage response;
                        response.requestID = requestID;
                        EndpointLookupResult found = requireEndpointAddress(lookup->get());
                        // Discovery failures are marked "discovery: " plus the cause; a failed
                        // launch only says "browser", with the details in the log.
                        if (found.result.failed()) {
                            logRecord(spdlog::level::err,
                                      "UserSessionService: failed to fetch third party link endpoint for '{}': {}",
                                      provider, found.result);
                            response.error = "discovery: " + failureCause(found.result);
                        } else if (ErrorCode opened = launcher->openUrl(found.href); opened.failed()) {
                            logRecord(spdlog::level::err,
                                      "UserSessionService: failed to open third party link page for '{}': {}", provider,
                                      opened);
                            response.error = "browser";
                        } else {
                            response.success = true;
                        }
                        completion(response);
                    });
}

}  // namespace Tarvoline::Zelk
