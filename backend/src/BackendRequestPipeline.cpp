/*
 * Runs one backend request as a chain of deferred steps on a task queue: internet check,
 * authorization headers (waiting out any token refresh), endpoint lookup (optionally cached across
 * runs), the HTTP transfer, then JSON parsing and optional JWT verification before the completion.
 * Each step holds the shared RunState and posts a task that polls its future, so no step blocks
 * the loop's thread. Builder collects a Config that build copies into an immutable shared one,
 * which every run of that pipeline shares along with its endpoint cache. A Retry from
 * authorization sends the run back to the internet check.
 */
#include "backend/BackendRequestPipeline.h"

#include "backend/BackendContext.h"
#include "backend/RuntimeServiceHelpers.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonUtil.h"
#include "foundation/Jwt.h"
#include "foundation/LogRecord.h"
#include "foundation/PlatformServices.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace Tarvoline::Zelk {

// The state of one run, shared by the queued tasks that carry it, so it lives until the last
// pending task ends. httpAnswered tells handleAnswer that a status and body came from the server;
// refreshAttempted lets authorizationHeaders start at most one refresh per run.
struct BackendRequestPipeline::RunState {
    std::shared_ptr<const Config> config;
    std::shared_ptr<std::string> endpointCache;
    BackendRequest request;
    BackendCompletion completion;
    HttpParameters headers;
    std::string responseBody;
    bool httpAnswered = false;
    bool refreshAttempted = false;

    const char* name() const { return config->name; }
    IBackendContext& context() const { return *config->context; }
    DeferredTaskQueue& queue() const { return *config->taskQueue; }
    // A run without a completion is still parsed and logged; nothing receives its answer.
    void complete(BackendResponse& response)
    {
        if (completion)
            completion(response);
    }
};

namespace {

using RunState = BackendRequestPipeline::RunState;
using Run = std::shared_ptr<RunState>;

void checkInternet(const Run& run);
void handleAnswer(const Run& run, BackendResponse response);

// Deeper answers are refused unparsed: the services copy, walk and write what they get, one
// level of recursion per level of nesting, and no answer of ours comes near this.
constexpr int kMaxAnswerDepth = 512;

// A zero timeout makes wait_for report the current status without blocking.
template <typename Future>
bool isReadyNow(const Future& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Posts a task that continues with the future's value once it is ready. The task holds the run.
template <typename T, typename Next>
void postWait(const Run& run, std::future<T> future, Next next)
{
    // A shared_ptr lets both queued callables reach the one move-only future.
    auto held = std::make_shared<std::future<T>>(std::move(future));
    // The first callable is the condition the queue polls; the second runs once it is true and
    // takes the value with get, which can be done only once.
    run->queue().post([held] { return isReadyNow(*held); }, [run, held, next] { next(run, held->get()); });
}

ErrorCode generalFailure() { return makeZelkError(ZelkErrorCode::GeneralFailure); }

BackendResponse failedResponse(ErrorCode error, std::string cause)
{
    BackendResponse response;
    response.failed = 1;
    response.error = std::move(error);
    response.cause = std::move(cause);
    return response;
}

// cause empty: the error's own (failureCause).
void failWith(const Run& run, ErrorCode error, std::string cause = {})
{
    // An ok error becomes a general failure, so a failed response never carries success.
    if (error.ok())
        error = generalFailure();
    if (cause.empty())
        cause = failureCause(error);
    handleAnswer(run, failedResponse(std::move(error), std::move(cause)));
}

void handleHttpResult(const Run& run, HttpDownloadResponse answer)
{
    // Set before handleAnswer, so a failed transfer that still brought a status and body can be
    // checked for a scope change.
    run->httpAnswered = true;
    run->responseBody.assign(answer.body.begin(), answer.body.end());
    BackendResponse response;
    response.failed = answer.result.failed() ? 1 : 0;
    response.cause = failureCause(answer.result);
    response.error = std::move(answer.result);
    response.httpStatus = answer.httpStatus;
    handleAnswer(run, std::move(response));
}

void sendRequest(const Run& run, const std::string& endpoint)
{
    std::string url = endpoint;
    // buildUrl may rewrite the looked-up endpoint (for example with substitutingUrlBuilder); a
    // null result fails the run before any transfer.
    if (run->request.buildUrl) {
        std::optional<std::string> built = run->request.buildUrl(endpoint);
        if (!built) {
            spdlog::error("{}: failed to build request URL", run->name());
            failWith(run, generalFailure(), "request address");
            return;
        }
        url = std::move(*built);
    }
    HttpRequest request;
    request.url = std::move(url);
    request.headers = run->headers;
    if (run->config->usePost) {
        request.method = HttpMethod::Post;
        request.parameters = run->config->postFields;
    }
    // Its answer is awaited by a deferred task, never by blocking: it may run on the loop's thread.
    request.answeredInLoop = true;
    std::future<HttpDownloadResponse> answer = run->context().httpTransfer().requestAsync(std::move(request));
    // An invalid future means the transfer took no request, so there is nothing to wait for.
    if (!answer.valid()) {
        failWith(run, generalFailure(), "no transfer");
        return;
    }
    postWait(run, std::move(answer), handleHttpResult);
}

void resolveEndpoint(const Run& run)
{
    // A null cache means caching is off; an empty one means no lookup has succeeded yet.
    if (run->endpointCache && !run->endpointCache->empty()) {
        sendRequest(run, *run->endpointCache);
        return;
    }
    IBackendContext& context = run->context();
    std::future<EndpointLookupResult> lookup = lookupEndpointAsync(run->config->endpoint,
                                                                   context.authConfiguration().getEnvironment(),
                                                                   context.httpTransfer(), run->queue(),
                                                                   run->request.endpointSubstitutions);
    postWait(run, std::move(lookup), [](const Run& run, EndpointLookupResult result) {
        if (result.result.failed()) {
            logRecord(spdlog::level::err, "{}: failed to fetch service discovery endpoint: {}", run->name(),
                      result.result);
            std::string cause = "discovery: " + failureCause(result.result);
            failWith(run, std::move(result.result), std::move(cause));
            return;
        }
        // Only a successful lookup is cached, so after a failure the next run looks the endpoint
        // up again.
        if (run->endpointCache)
            *run->endpointCache = result.href;
        sendRequest(run, result.href);
    });
}

void acquireAuthorization(const Run& run)
{
    // Headers are built only once no refresh is in flight, so they carry the token that refresh
    // produced.
    RuntimeServiceHelpers::runWhenTokenRefreshIdle(run->queue(), run->context(), [run] {
        switch (RuntimeServiceHelpers::authorizationHeaders(run->context(), run->refreshAttempted, run->headers)) {
        case AuthHeaderStatus::Ready: resolveEndpoint(run); return;
        // A refresh is in flight or was just started: the run starts over from the internet check
        // and comes back here once it ends. refreshAttempted stays set, so the second pass starts
        // no further refresh and yields Unavailable if there is still no usable token.
        case AuthHeaderStatus::Retry:
            spdlog::info("{}: waiting for token refresh, queuing request", run->name());
            checkInternet(run);
            return;
        case AuthHeaderStatus::Unavailable:
            spdlog::warn("{}: no usable access token after a refresh attempt", run->name());
            failWith(run, makeZelkError(ZelkErrorCode::AuthorisationFailure));
            return;
        }
    });
}

void checkInternet(const Run& run)
{
    // An invalid shared future means no check could be made; that counts as being offline.
    std::shared_future<bool> online = run->context().httpTransfer().checkInternetConnection();
    if (!online.valid()) {
        spdlog::warn("{}: no internet connection", run->name());
        failWith(run, makeZelkError(ZelkErrorCode::NoInternet));
        return;
    }
    auto next = [run, online] {
        if (online.get()) {
            acquireAuthorization(run);
            return;
        }
        spdlog::warn("{}: no internet connection", run->name());
        failWith(run, makeZelkError(ZelkErrorCode::NoInternet));
    };
    // A recent check's answer is at hand: no pass to wait for.
    if (isReadyNow(online))
        return next();
    run->queue().post([online] { return isReadyNow(online); }, std::move(next));
}

// The JWT step of a successful answer: verifies the signed answer in response.body and sets
// content. Throws for what is logged as a parse failure; logs and fails the other faults.
void readSignedAnswer(const RunState& run, BackendResponse& response)
{
    // Marks the response as a general failure with a short cause for the log and the caller;
    // content is left as it was.
    const auto fail = [&response](const char* cause) {
        response.failed = 1;
        response.error = generalFailure();
        response.cause = cause;
    };
    // find is called only on an object; an array, string or other value counts as having no "jwt".
    auto jwt = response.body.is_object() ? response.body.find("jwt") : response.body.end();
    if (!response.body.is_object() || jwt == response.body.end()) {
        spdlog::error("{}: response does not contain 'jwt'", run.name());
        return fail("signature");
    }
    // get throws when "jwt" is not a string; handleAnswer's catch turns that into "unreadable
    // answer".
    const std::string token = jwt->get<std::string>();
    std::string decodeError;
    std::optional<DecodedJwt> decoded = decodeJwt(token, &decodeError);
    // An undecodable token is thrown, so it is reported as a parse failure rather than a signature
    // fault.
    if (!decoded)
        throw std::runtime_error(decodeError);
    // Read on every answer: a developer override may change the key between runs.
    const std::string key = run.context().authConfiguration().jwtVerificationKey();
    JwtVerifyResult verified = run.context().responseVerifier().verify(*decoded, key);
    switch (verified.kind) {
    case JwtFailureKind::None: break;
    case JwtFailureKind::Claims:
        spdlog::error("{}: JWT verification failed: {}", run.name(), verified.message);
        // "token expired", "token not yet valid", ...; an algorithm other than ours is the
        // signature's fault.
        return fail(verified.message.rfind("token ", 0) == 0 ? verified.message.c_str() : "signature");
    case JwtFailureKind::Signature:
        spdlog::error("{}: JWT signature verification failed: {}", run.name(), verified.message);
        return fail("signature");
    // Other faults are thrown and so end as "unreadable answer".
    case JwtFailureKind::Other: throw std::runtime_error(verified.message);
    }
    // Only the named claim becomes content; body keeps the whole parsed answer.
    auto claim = decoded->payload.find(run.config->claimName);
    if (claim == decoded->payload.end()) {
        spdlog::error("{}: JWT does not contain '{}' claim", run.name(), run.config->claimName);
        return fail("unexpected answer");
    }
    response.content = *claim;
}

void handleAnswer(const Run& run, BackendResponse response)
{
    if (response.failed) {
        // Fills an empty cause from the error, or "failed" when the error reports success.
        if (response.cause.empty())
            response.cause = response.error.failed() ? failureCause(response.error) : "failed";
        // Only answers that came from the server are checked; a missing session control skips the
        // notice but the failure is still reported.
        if (run->config->detectScopeChange && run->httpAnswered) {
            // Rebuilt from the kept raw body and status, with an empty error.
            HttpResponse answer{ErrorCode(), run->responseBody, response.httpStatus};
            ISessionControl* session = run->context().sessionControl();
            if (RuntimeServiceHelpers::isScopeChangeResponse(answer) && session)
                session->onOAuthScopeChanged();
        }
        logRecord(spdlog::level::err, "{}: request failed: {}", run->name(), response.error);
        run->complete(response);
        return;
    }
    try {
        // Checked on the raw text, before parse builds any nested value.
        if (!jsonNestingWithin(run->responseBody, kMaxAnswerDepth))
            throw std::runtime_error("answer nested deeper than " + std::to_string(kMaxAnswerDepth) + " levels");
        response.body = nlohmann::json::parse(run->responseBody);
        if (run->config->expectJwtClaim)
            readSignedAnswer(*run, response);
    } catch (const std::exception& e) {
        spdlog::error("{}: failed to parse response: {}", run->name(), jsonErrorText(e));
        response.failed = 1;
        response.error = generalFailure();
        response.cause = "unreadable answer";
        // Cleared so a failed response carries no claim.
        response.content = nullptr;
    }
    run->complete(response);
}

}  // namespace

BackendRequestPipeline::Builder::Builder(IBackendContext& context, DeferredTaskQueue& taskQueue,
                                         ServiceEndpointId endpoint, const char* name)
    : config_(std::make_shared<Config>())
{
    config_->context = &context;
    config_->taskQueue = &taskQueue;
    config_->endpoint = endpoint;
    config_->name = name;
}

BackendRequestPipeline::Builder& BackendRequestPipeline::Builder::cacheEndpoint()
{
    config_->cacheEndpoint = true;
    return *this;
}

BackendRequestPipeline::Builder& BackendRequestPipeline::Builder::usePost(HttpParameters postFields)
{
    config_->usePost = true;
    config_->postFields = std::move(postFields);
    return *this;
}

BackendRequestPipeline::Builder& BackendRequestPipeline::Builder::detectScopeChange()
{
    config_->detectScopeChange = true;
    return *this;
}

BackendRequestPipeline::Builder& BackendRequestPipeline::Builder::expectJwtClaim(const char* claimName)
{
    config_->expectJwtClaim = true;
    config_->claimName = claimName;
    return *this;
}

BackendRequestPipeline::Builder& BackendRequestPipeline::Builder::allowSimulation()
{
    config_->allowSimulation = true;
    return *this;
}

// The copy makes the built pipeline independent of later Builder calls; each build gets its own
// endpoint cache, and only when cacheEndpoint was asked for.
BackendRequestPipeline BackendRequestPipeline::Builder::build() const
{
    BackendRequestPipeline pipeline;
    pipeline.config_ = std::make_shared<const Config>(*config_);
    if (config_->cacheEndpoint)
        pipeline.endpointCache_ = std::make_shared<std::string>();
    return pipeline;
}

// The per-user data folder, with a file named after the endpoint's identifier plus ".json".
std::string BackendRequestPipeline::simulationFilePath(ServiceEndpointId endpoint)
{
    std::string folder = platformServices().directory(DirectoryKind::SingleUserData, kAppFolderName);
    return joinPath(fileSystem(), folder, serviceEndpointIdentifier(endpoint) + ".json");
}

void BackendRequestPipeline::run(BackendRequest request, BackendCompletion completion) const
{
    // A default-constructed pipeline has no config; the completion still gets a failed response.
    if (!config_) {
        spdlog::error("BackendRequestPipeline: run() on a default-constructed (unbuilt) pipeline");
        if (completion) {
            BackendResponse response = failedResponse(generalFailure(), "failed");
            completion(response);
        }
        return;
    }
    // A simulation file present for the endpoint replaces the whole request: no internet check,
    // authorization or transfer, and the completion runs before run returns. With expectJwtClaim
    // the file's JSON becomes content directly, with no signature check; otherwise it becomes
    // body.
    if (config_->allowSimulation && !request.skipSimulation) {
        FileSystem& fs = config_->context->fileSystem();
        std::string path = simulationFilePath(config_->endpoint);
        if (fs.exists(path)) {
            BackendResponse response;
            nlohmann::json value;
            if (fs.readJson(path, value).failed()) {
                spdlog::error("{}: failed to read simulation file: {}", config_->name, path);
                response = failedResponse(generalFailure(), "simulation file");
            } else {
                (config_->expectJwtClaim ? response.content : response.body) = std::move(value);
            }
            if (completion)
                completion(response);
            return;
        }
    }
    auto state = std::make_shared<RunState>();
    state->config = config_;
    state->endpointCache = endpointCache_;
    state->request = std::move(request);
    state->completion = std::move(completion);
    // The chain goes on through queued tasks, so the completion may come after run has returned.
    checkInternet(state);
}

// Replaces every occurrence of each key, in the given order; the search resumes after the inserted
// value, so a value holding its own key is not replaced again. Example: key "{id}", value "42",
// endpoint "/a/{id}/b/{id}" gives "/a/42/b/42". Empty keys are skipped, because find("") would
// match at every position. A later substitution also sees text inserted by an earlier one.
UrlBuilder substitutingUrlBuilder(std::vector<std::pair<std::string, std::string>> substitutions)
{
    return [substitutions = std::move(substitutions)](const std::string& endpoint) -> std::optional<std::string> {
        std::string url = endpoint;
        for (const auto& [key, value] : substitutions) {
            if (key.empty())
                continue;
            for (size_t at = url.find(key); at != std::string::npos; at = url.find(key, at + value.size()))
                url.replace(at, key.size(), value);
        }
        return url;
    };
}

}  // namespace Tarvoline::Zelk
