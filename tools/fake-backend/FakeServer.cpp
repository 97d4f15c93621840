/*
 * Serves a fake identity provider, service discovery and signed-content endpoints over httplib,
 * plus a /_fake/ control surface for tests. handle sends control paths to control, which keeps
 * them out of the log. Any other request first meets a matching fault, which can delay it, hang
 * it, replace its answer or name a variant that route and reshape then apply. Each such request is
 * written to requests.jsonl and its tokens to secrets.jsonl. Codes, spent refresh ids, faults,
 * logs and the stored documents are shared under mutex_, and wake_ lets stop and /_fake/release
 * end waits.
 */
#include "FakeServer.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <sstream>
#include <thread>

namespace FakeBackend {

namespace {

// authorize accepts only this client id and redirect URI, and token requires the same client id.
const char* const kClientId = "tarvoline-activation-manager";
const char* const kRedirectUri = "net-tarvoline-activation-manager://login/";
// Refresh tokens last 30 days, while access and id tokens use accessTokenLifetime_.
constexpr long kRefreshTokenLifetime = 30L * 24 * 3600;
// An authorization code must be redeemed within one minute of issue.
constexpr auto kCodeLifetime = std::chrono::seconds(60);
// How far back an "aged-refresh-token" answer dates its refresh token: past a client's
// default early-refresh threshold of one day.
constexpr long kAgedRefreshTokenSeconds = 2L * 24 * 3600;

// Wall-clock seconds, as used in the JWT iat and exp claims.
long nowSeconds() { return static_cast<long>(std::time(nullptr)); }

bool startsWith(const std::string& text, const std::string& prefix)
{
    // When the prefix is longer than the text, compare sees only the shorter tail and fails, so no
    // length check is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// -1 marks a character that is not a hex digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes form-urlencoded text: '+' becomes a space and a valid %XX becomes one byte. A '%'
// without two hex digits after it is kept as it is, so "a%2Bb+c" becomes "a+b c".
std::string formDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Keeps letters, digits and "-._~" and writes every other byte as upper-case %XX, so a space
// becomes %20, not '+'.
std::string percentEncode(const std::string& text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// Takes ownership of both keys. Token lifetime and refresh grace start from options and can change
// later through control requests.
Server::Server(Options options, Pkey signingKey, Pkey wrongKey)
    : options_(std::move(options)),
      signingKey_(std::move(signingKey)),
      wrongKey_(std::move(wrongKey)),
      accessTokenLifetime_(options_.accessTokenLifetime),
      refreshGrace_(options_.refreshGrace)
{
    // Both logs append in options_.dir, so runs that share the directory add to the same files.
    requestLog_.open(options_.dir + "/requests.jsonl", std::ios::app);
    secretLog_.open(options_.dir + "/secrets.jsonl", std::ios::app);
}

// Sets stopping_ under the lock and wakes every waiter, which ends delays, hangs and trickle
// pauses.
void Server::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void Server::json(httplib::Response& response, int status, const nlohmann::json& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void Server::invalidGrant(httplib::Response& response, const std::string& description)
{
    json(response, 400, {{"error", "invalid_grant"}, {"error_description", description}});
}

// Splits on '&', skips empty pairs and decodes name and value. A pair without '=' gets an empty
// value, and a repeated name keeps its last value, so "a=1&&b&a=2" gives a=2 and an empty b.
Server::Form Server::parseForm(const std::string& body)
{
    Form form;
    std::stringstream stream(body);
    std::string pair;
    while (std::getline(stream, pair, '&')) {
        if (pair.empty())
            continue;
        size_t equals = pair.find('=');
        std::string name = formDecode(pair.substr(0, equals));
        form[name] = equals == std::string::npos ? std::string() : formDecode(pair.substr(equals + 1));
    }
    return form;
}

// A fault is applied before routing so its delay or hang comes first and its canned answer can
// replace routing. When it only names a variant, route uses that variant and reshape then rewrites
// the routed answer. A late fault holds after the answer is built but before it returns.
// Exceptions become 500 answers, and secrets and the log entry are taken from the final response.
void Server::handle(const httplib::Request& request, httplib::Response& response)
{
    try {
        if (startsWith(request.path, "/_fake/")) {
            if (!control(request, response))
                json(response, 404, {{"error", "not_found"}});
            return;  // control requests stay out of the log
        }
        SignedVariant variant;
        std::optional<Fault> late;
        if (!applyFault(request, response, variant, late)) {
            route(request, response, variant);
            if (!variant.answerKind.empty())
                reshape(variant, request, response);
        }
        // hold needs the lock held; its waits release mutex_ meanwhile.
        if (late) {
            std::unique_lock<std::mutex> lock(mutex_);
            hold(lock, *late);
        }
    } catch (const std::exception& e) {
        json(response, 500, {{"error", "server_error"}, {"error_description", e.what()}});
    }
    noteSecrets(request, response);
    record(request, response);
}

// Records each distinct non-empty value once, under the kind it was first seen with, in memory for
// /_fake/secrets and as a flushed JSON line.
void Server::noteSecret(const std::string& kind, const std::string& value)
{
    if (value.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!secretValues_.insert(value).second)
        return;
    nlohmann::json entry = {{"kind", kind}, {"value", value}};
    secrets_.push_back(entry);
    secretLog_ << entry.dump() << "\n";
    secretLog_.flush();
}

// Collects secrets from the code in an authorize redirect, from the code, verifier and tokens
// posted to token or revoke, and from the tokens in a token answer, including those /_fake/tokens
// issues. The code counts only where "code=" starts the query or follows '?' or '&'.
void Server::noteSecrets(const httplib::Request& request, const httplib::Response& response)
{
    if (request.path == "/idp/authorize") {
        std::string location = response.get_header_value("Location");
        size_t at = location.find("code=");
        if (at != std::string::npos && (at == 0 || location[at - 1] == '?' || location[at - 1] == '&'))
            noteSecret("code", location.substr(at + 5, location.find('&', at) - at - 5));
        return;
    }
    if (request.path == "/idp/token" || request.path == "/idp/revoke") {
        Form form = parseForm(request.body);
        for (const char* name : {"code", "code_verifier", "refresh_token", "token"}) {
            if (auto found = form.find(name); found != form.end())
                noteSecret(name, found->second);
        }
    }
    if (request.path == "/idp/token" || request.path == "/_fake/tokens") {
        // Non-throwing parse, so error pages and streamed bodies that are not JSON are skipped.
        auto answer = nlohmann::json::parse(response.body, nullptr, false);
        if (!answer.is_object())
            return;
        for (const char* name : {"access_token", "refresh_token", "id_token"}) {
            if (answer.contains(name) && answer[name].is_string())
                noteSecret(name, answer[name].get<std::string>());
        }
    }
}

// Must be called with lock holding mutex_. A delay ends early on stop. A hang waits until the
// release counter differs from its value on entry, so one /_fake/release frees every request held
// at that moment. held_ counts the hanging requests for /_fake/held.
void Server::hold(std::unique_lock<std::mutex>& lock, const Fault& fault)
{
    if (fault.delayMs > 0)
        wake_.wait_for(lock, std::chrono::milliseconds(fault.delayMs), [this] { return stopping_; });
    if (fault.hang) {
        uint64_t release = releases_;
        ++held_;
        wake_.wait(lock, [&] { return stopping_ || releases_ != release; });
        --held_;
    }
}

// Picks the first fault, in the order added, that has times left, the exact method, a matching
// path prefix and, if set, the grant_type of a posted token form. times -1 never runs out;
// otherwise it counts down, so a fault with times 2 hits two requests and then stays listed but
// unmatched. Returns true only when the fault brings its own status or body, which replaces
// routing.
bool Server::applyFault(const httplib::Request& request, httplib::Response& response, SignedVariant& variant,
                        std::optional<Fault>& late)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::string grant;
    if (request.method == "POST" && request.path == "/idp/token") {
        Form form = parseForm(request.body);
        grant = form.count("grant_type") ? form["grant_type"] : std::string();
    }
    auto match = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& fault) {
        return fault.times != 0 && fault.method == request.method && startsWith(request.path, fault.pathPrefix) &&
               (fault.grant.empty() || fault.grant == grant);
    });
    if (match == faults_.end())
        return false;
    // Copied before the count is decremented and before hold releases the lock, because control
    // can clear faults_ while this request waits.
    Fault fault = *match;
    if (match->times > 0)
        --match->times;
    // A late fault goes back to handle, which holds after the answer is built; any other fault
    // waits here, before routing.
    if (fault.late)
        late = fault;
    else
        hold(lock, fault);
    variant = {fault.signedKind, fault.expOffset, fault.kind, fault.content, fault.bytes};
    if (!fault.status && !fault.body)
        return false;
    // Status defaults to 200 when only a body is given, and the body to empty when only a status
    // is.
    response.status = fault.status.value_or(200);
    response.set_content(fault.body.value_or(std::string()), "application/json");
    return true;
}

// Rewrites an answer route already made, by fault kind. deny and the error kinds ignore what route
// produced, and the streaming kinds wrap whatever body it made. The remaining kinds edit only a
// 200 JSON object and leave any other answer alone; an unknown kind just re-serialises the answer.
void Server::reshape(const SignedVariant& variant, const httplib::Request& request, httplib::Response& response)
{
    const std::string& kind = variant.answerKind;
    // Acts like refused consent: a redirect to the client's URI with access_denied, echoing the
    // request's own state.
    if (kind == "deny") {
        response.status = 302;
        response.body.clear();
        response.headers.erase("Location");
        response.set_header("Location", std::string(kRedirectUri) +
                                            "?error=access_denied&error_description=The+user+denied+access&state=" +
                                            percentEncode(request.get_param_value("state")));
        return;
    }
    if (kind == "wrong-state") {
        // The code is good; the state is not the one the client sent.
        std::string location = response.get_header_value("Location");
        // rfind finds the last "&state=", the one authorize appends, and everything after it
        // becomes 16 random characters.
        size_t at = location.rfind("&state=");
        if (response.status != 302 || at == std::string::npos)
            return;
        response.headers.erase("Location");
        response.set_header("Location", location.substr(0, at) + "&state=" + randomAlphanumeric(16));
        return;
    }
    if (kind == "invalid-grant")
        return invalidGrant(response, "grant rejected by fault");
    if (kind == "short-body")
        return cutShort(response);
    if (kind == "trickle")
        return trickle(response);
    if (kind == "oversized" || kind == "oversized-unannounced")
        return oversize(response, variant.bytes, kind == "oversized");
    if (kind == "error-description")
        return json(response, 200, {{"error", "temporarily_unavailable"}, {"error_description", "try again later"}});
    // Non-throwing parse, so a non-JSON body is left untouched.
    auto answer = nlohmann::json::parse(response.body, nullptr, false);
    if (response.status != 200 || !answer.is_object())
        return;
    if (kind == "omit-refresh-token")
        answer.erase("refresh_token");
    else if (kind == "expires-in-string")
        answer["expires_in"] = std::to_string(answer.value("expires_in", 0L));
    else if (kind == "with-issued-at")
        answer["issued_at"] = nowSeconds();
    else if (kind == "aged-refresh-token")
        answer["refresh_token"] = ageRefreshToken(answer.value("refresh_token", std::string()));
    json(response, 200, answer);
}

// Re-signs the refresh token's claims with iat moved two days back, keeping jti and exp. A token
// not signed here comes back unchanged, and a missing iat counts as now. With iat 1000000 the new
// token carries 827200.
std::string Server::ageRefreshToken(const std::string& token)
{
    // The same token (its jti stays good) issued earlier.
    nlohmann::json claims;
    if (!verifyJwt(signingKey_.get(), token, claims))
        return token;
    claims["iat"] = claims.value("iat", nowSeconds()) - kAgedRefreshTokenSeconds;
    return signJwt(signingKey_.get(), claims);
}

// The body moves into a shared_ptr that the provider keeps alive. The announced length stays the
// full size, but the first call writes only up to half and returns true. The next call, at offset
// half, writes nothing and returns false, which ends the response there: a 10-byte body announces
// 10 and sends 5.
void Server::cutShort(httplib::Response& response)
{
    // Announces the whole length, sends the first half and drops the connection.
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    response.set_content_provider(body->size(), "application/octet-stream",
                                  [body](size_t offset, size_t, httplib::DataSink& sink) {
                                      size_t half = body->size() / 2;
                                      if (offset < half)
                                          sink.write(body->data() + offset, half - offset);
                                      return offset == 0 && half > 0 ? true : false;
                                  });
}

// Sends one byte per provider call and pauses one second before each byte after the first, so a
// 20-byte answer takes about 19 seconds. The pause waits on wake_, so stop ends the stream by
// returning false.
void Server::trickle(httplib::Response& response)
{
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    response.headers.erase("Content-Type");
    response.set_content_provider(body->size(), "application/octet-stream",
                                  [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset > 0) {
                                          std::unique_lock<std::mutex> lock(mutex_);
                                          if (wake_.wait_for(lock, std::chrono::seconds(1),
                                                             [this] { return stopping_; }))
                                              return false;
                                      }
                                      return sink.write(body->data() + offset, 1);
                                  });
}

// Pads the routed body with spaces up to bytes, or keeps it whole when it is already longer.
// announced sends the total as Content-Length; otherwise the same bytes go out chunked with no
// length.
void Server::oversize(httplib::Response& response, uint64_t bytes, bool announced)
{
    // Made a chunk at a time, so an answer of hundreds of megabytes costs the fake no memory.
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    response.headers.erase("Content-Type");
    uint64_t total = std::max<uint64_t>(bytes, body->size());
    // Builds the 64 KiB slice at offset from body bytes where they exist and spaces after them.
    // For a 100-byte body and a total of 70000, offset 0 gives 100 body bytes and 65436 spaces,
    // and offset 65536 gives 4464 spaces.
    auto chunkAt = [body, total](uint64_t offset) {
        constexpr uint64_t kChunk = 64 * 1024;
        std::string chunk;
        if (offset < body->size())
            chunk = body->substr(offset, kChunk);
        chunk.resize(std::min<uint64_t>(kChunk, total - offset), ' ');
        return chunk;
    };
    if (announced) {
        response.set_content_provider(total, "application/octet-stream",
                                      [chunkAt](size_t offset, size_t, httplib::DataSink& sink) {
                                          std::string chunk = chunkAt(offset);
                                          return sink.write(chunk.data(), chunk.size());
                                      });
        return;
    }
    response.set_chunked_content_provider("application/octet-stream",
                                          [chunkAt, total](size_t offset, httplib::DataSink& sink) {
                                              // The chunked provider has no announced length, so
                                              // it ends the stream itself with done once offset
                                              // reaches total.
                                              if (offset >= total) {
                                                  sink.done();
                                                  return true;
                                              }
                                              std::string chunk = chunkAt(offset);
                                              return sink.write(chunk.data(), chunk.size());
                                          });
}

// Logs the request with its final status. It leaves out the connection address entries httplib
// stores among the headers and joins repeated headers with ", ". The dump replaces invalid UTF-8
// instead of throwing, so binary bodies can be logged. The same line is parsed back for the
// in-memory list so both agree.
void Server::record(const httplib::Request& request, const httplib::Response& response)
{
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        if (headers.contains(name))
            headers[name] = headers[name].get<std::string>() + ", " + value;
        else
            headers[name] = value;
    }
    nlohmann::json entry = {{"method", request.method}, {"host", request.get_header_value("Host")},
                            {"target", request.target}, {"path", request.path},
                            {"headers", headers},       {"body", request.body},
                            {"status", response.status}};
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(nlohmann::json::parse(line));
    requestLog_ << line << "\n";
    requestLog_.flush();
}

// Handles the /_fake/ endpoints and returns false for any other method and path, which handle
// turns into a 404. Reads and changes of shared state happen under mutex_, and a body of the wrong
// shape gets a 400 naming the expected shape.
bool Server::control(const httplib::Request& request, httplib::Response& response)
{
    const std::string& path = request.path;
    const std::string& method = request.method;
    if (method == "GET" && path == "/_fake/secrets") {
        std::lock_guard<std::mutex> lock(mutex_);
        json(response, 200, secrets_);
        return true;
    }
    if (method == "GET" && path == "/_fake/requests") {
        std::lock_guard<std::mutex> lock(mutex_);
        json(response, 200, requests_);
        return true;
    }
    if (method == "DELETE" && path == "/_fake/requests") {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
        json(response, 200, nlohmann::json::object());
        return true;
    }
    if (method == "DELETE" && path == "/_fake/faults") {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.clear();
        json(response, 200, nlohmann::json::object());
        return true;
    }
    if (method == "GET" && path == "/_fake/held") {
        std::lock_guard<std::mutex> lock(mutex_);
        json(response, 200, {{"held", held_}});
        return true;
    }
    if (method == "POST" && path == "/_fake/release") {
        std::lock_guard<std::mutex> lock(mutex_);
        // Moving the counter frees each request hanging now; requests that start hanging later
        // wait for the next release.
        ++releases_;
        wake_.notify_all();
        json(response, 200, nlohmann::json::object());
        return true;
    }
    if (method == "POST" && path == "/_fake/tokens") {
        // Issues tokens without the authorize flow, for sub from the body or options_.sub. They
        // are noted as secrets here because handle returns before noteSecrets for control paths.
        auto body = nlohmann::json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
        std::string sub = body.is_object() && body.contains("sub") && body["sub"].is_string()
                              ? body["sub"].get<std::string>()
                              : options_.sub;
        json(response, 200, issueTokens(sub));
        noteSecrets(request, response);
        return true;
    }
    if (method == "POST" && path == "/_fake/token-lifetime") {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        // Zero is accepted, so new access tokens expire in the second they are issued.
        if (body.is_discarded() || !body.is_object() || !body.contains("seconds") ||
            !body["seconds"].is_number_integer() || body["seconds"].get<long>() < 0) {
            json(response, 400, {{"error", "{\"seconds\": N} expected"}});
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        accessTokenLifetime_ = body["seconds"].get<long>();
        json(response, 200, nlohmann::json::object());
        return true;
    }
    if (method == "POST" && path == "/_fake/refresh-grace") {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        // Only a JSON boolean "enabled" is accepted.
        if (body.is_discarded() || !body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean()) {
            json(response, 400, {{"error", "{\"enabled\": true|false} expected"}});
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        refreshGrace_ = body["enabled"].get<bool>();
        json(response, 200, nlohmann::json::object());
        return true;
    }
    if (method == "POST" && path == "/_fake/hub") {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("document")) {
            json(response, 400, {{"error", "{\"document\": ...} expected"}});
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        hubDocument_ = body["document"];
        json(response, 200, nlohmann::json::object());
        return true;
    }
    if (method == "POST" && path == "/_fake/midi-remote-scripts") {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded()) {
            json(response, 400, {{"error", "body is not JSON"}});
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        midiRemoteScriptsProduct_ = body;
        json(response, 200, nlohmann::json::object());
        return true;
    }
    if (method == "POST" && (path == "/_fake/faults" || path == "/_fake/discovery")) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded()) {
            json(response, 400, {{"error", "body is not JSON"}});
            return true;
        }
        // Sets the answer for one identifier, or drops it with "remove": true. "answer" is stored
        // as serialised JSON and wins over a raw "body" string, and status defaults to 200.
        if (path == "/_fake/discovery") {
            if (!body.is_object() || !body.contains("identifier") || !body["identifier"].is_string()) {
                json(response, 400, {{"error", "identifier missing"}});
                return true;
            }
            std::string identifier = body["identifier"].get<std::string>();
            std::lock_guard<std::mutex> lock(mutex_);
            if (body.value("remove", false)) {
                discoveryAnswers_.erase(identifier);
            } else {
                std::string text = body.contains("answer") ? body["answer"].dump() : body.value("body", std::string());
                discoveryAnswers_[identifier] = {body.value("status", 200), text};
            }
            json(response, 200, nlohmann::json::object());
            return true;
        }
        // A single fault object counts as a list of one.
        if (body.is_object())
            body = nlohmann::json::array({body});
        if (!body.is_array()) {
            json(response, 400, {{"error", "a list of faults is expected"}});
            return true;
        }
        std::vector<Fault> added;
        // Each item is checked before any is added, so one bad item leaves faults_ unchanged.
        for (const auto& item : body) {
            if (!item.is_object() || !item.contains("match") || !item["match"].is_string()) {
                json(response, 400, {{"error", "each fault needs \"match\": \"METHOD /path-prefix\""}});
                return true;
            }
            std::string match = item["match"].get<std::string>();
            size_t space = match.find(' ');
            Fault fault;
            fault.method = match.substr(0, space);
            // A match without a space uses the whole text as the method and matches each path of
            // that method.
            fault.pathPrefix = space == std::string::npos ? "/" : match.substr(space + 1);
            if (item.contains("status"))
                fault.status = item["status"].get<int>();
            if (item.contains("body"))
                fault.body = item["body"].is_string() ? item["body"].get<std::string>() : item["body"].dump();
            // Read after body, so bodyBase64 wins when both are given; it takes standard base64
            // for bodies that are not text.
            if (item.contains("bodyBase64"))
                fault.body = base64Decode(item["bodyBase64"].get<std::string>());
            fault.delayMs = item.value("delayMs", 0);
            fault.hang = item.value("hang", false);
            fault.late = item.value("late", false);
            // -1 never runs out; 0 adds a fault that never matches.
            fault.times = item.value("times", -1);
            fault.signedKind = item.value("signed", std::string());
            if (item.contains("expOffset"))
                fault.expOffset = item["expOffset"].get<long>();
            fault.kind = item.value("kind", std::string());
            fault.bytes = item.value("bytes", uint64_t{0});
            fault.grant = item.value("grant", std::string());
            if (item.contains("content"))
                fault.content = item["content"];
            added.push_back(fault);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // New faults go after existing ones, so earlier faults keep priority for the same request.
        faults_.insert(faults_.end(), added.begin(), added.end());
        json(response, 200, {{"faults", faults_.size()}});
        return true;
    }
    return false;
}

// Dispatches by method and path. The variant matters only to the token endpoint, which must know
// about an omit-refresh-token answer, and to the signed answers. Unknown paths get a 404 JSON
// error.
void Server::route(const httplib::Request& request, httplib::Response& response, const SignedVariant& variant)
{
    const std::string& path = request.path;
    const std::string& method = request.method;
    // Only the signing key is published; wrongKey_ never appears here.
    if (method == "GET" && path == "/.well-known/jwks.json") {
        json(response, 200, {{"keys", nlohmann::json::array({publicJwk(signingKey_.get(), "fake-signing")})}});
    } else if (method == "GET" && startsWith(path, "/rest/")) {
        discovery(path.substr(6), response);
    } else if (method == "GET" && path == "/idp/.well-known/openid-configuration") {
        // Endpoint values are bare paths without the /idp prefix; only issuer carries baseUrl_.
        json(response, 200,
             {{"issuer", baseUrl_ + "/idp"},
              {"authorization_endpoint", "/authorize"},
              {"token_endpoint", "/token"},
              {"userinfo_endpoint", "/userinfo"},
              {"end_session_endpoint", "/logout"},
              {"revocation_endpoint", "/revoke"},
              {"code_challenge_methods_supported", {"S256"}}});
    } else if (method == "GET" && path == "/idp/authorize") {
        authorize(request, response);
    } else if (method == "POST" && path == "/idp/token") {
        token(parseForm(request.body), variant.answerKind, response);
    } else if (method == "POST" && path == "/idp/revoke") {
        revoke(parseForm(request.body), response);
    } else if (method == "GET" && path == "/idp/logout") {
        json(response, 200, nlohmann::json::object());
    } else if (method == "GET" && startsWith(path, "/fixtures/")) {
        fixture(path.substr(10), response);
    } else if (method == "GET" && startsWith(path, "/hub/")) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hubDocument_.is_null())
            json(response, 404, {{"error", "no hub document"}});
        else
            json(response, 200, hubDocument_);
    } else if (method == "GET" && path == "/midi-remote-scripts") {
        std::optional<nlohmann::json> product;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The product is copied under the lock so signing happens without holding it.
            product = midiRemoteScriptsProduct_;
        }
        if (!product)
            return json(response, 404, {{"error", "no product set"}});
        signedAnswer(*product, variant, response);
    } else if (method == "GET" && startsWith(path, "/users/") && path.size() > 7) {
        userView(request, path.substr(7), variant, response);
    } else if (method == "POST" && startsWith(path, "/tickets/") && path.size() > 9) {
        ticket(request, path.substr(9), variant, response);
    } else if (method == "GET" && startsWith(path, "/version/")) {
        // No update known; tests set the answer with a fault on "GET /version/".
        json(response, 200, nlohmann::json::object());
    } else if (method == "GET" && startsWith(path, "/link/") && path.size() > 6) {
        response.status = 200;
        response.set_content("<html><body>Link your account</body></html>", "text/html");
    } else {
        json(response, 404, {{"error", "not_found"}});
    }
}

// An override set through /_fake/discovery wins. Otherwise the identifier maps to a fixed path
// under baseUrl_, to the client's redirect URI, or by pattern to a ticket or link URL. The ticket
// pattern needs a non-empty middle: the create prefix, "sales" and the ticket suffix give
// baseUrl_/tickets/sales.
void Server::discovery(const std::string& identifier, httplib::Response& response)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto set = discoveryAnswers_.find(identifier);
        if (set != discoveryAnswers_.end()) {
            response.status = set->second.first;
            response.set_content(set->second.second, "application/json");
            return;
        }
    }
    static const std::map<std::string, std::string> fixed = {
        {"oidc-issuer", "/idp"},
        {"tam-redirect-provider", "/tam-redirect-provider"},
        {"zelk-hub-content",
         "/hub/{company}/{app}/{derivate}/{version}/{language}/{license}/{uuid}?since={lastUpdate}"},
        {"zelk-hub-asset-base-url", "/fixtures/"},
        {"zelk-client-version-check", "/version/{guid}/{platform}/{installedVersion}"},
        {"zelk-runtime-user-view", "/users/{userId}"},
        {"zelk-midi-remote-scripts", "/midi-remote-scripts"},
    };
    const std::string ticketPrefix = "zelk-create-", ticketSuffix = "-ticket", linkPrefix = "zelk-link-with-";
    bool isTicket = identifier.size() > ticketPrefix.size() + ticketSuffix.size() &&
                    startsWith(identifier, ticketPrefix) &&
                    identifier.compare(identifier.size() - ticketSuffix.size(), ticketSuffix.size(), ticketSuffix) == 0;
    std::string href;
    if (identifier == "zelk-redirect-uri-after-login")
        href = kRedirectUri;
    else if (auto found = fixed.find(identifier); found != fixed.end())
        href = baseUrl_ + found->second;
    else if (isTicket)
        href = baseUrl_ + "/tickets/" +
               percentEncode(identifier.substr(ticketPrefix.size(),
                                               identifier.size() - ticketPrefix.size() - ticketSuffix.size()));
    else if (identifier.size() > linkPrefix.size() && startsWith(identifier, linkPrefix))
        href = baseUrl_ + "/link/" + percentEncode(identifier.substr(linkPrefix.size()));
    if (href.empty()) {
        json(response, 404, {{"error", "unknown service"}});
        return;
    }
    json(response, 200, {{"href", href}});
}

// Checks the parameters in a fixed order and reports only the first problem as a 400 rather than a
// redirect. A good request stores the challenge, client and redirect URI under a fresh
// 32-character code and redirects with that code and the percent-encoded state, which may be
// empty.
void Server::authorize(const httplib::Request& request, httplib::Response& response)
{
    auto param = [&](const char* name) { return request.get_param_value(name); };
    std::string problem;
    if (param("client_id") != kClientId)
        problem = "unknown client_id";
    else if (param("response_type") != "code")
        problem = "response_type must be code";
    else if (param("redirect_uri") != kRedirectUri)
        problem = "redirect_uri is not registered";
    else if (param("code_challenge_method") != "S256")
        problem = "code_challenge_method must be S256";
    else if (param("code_challenge").empty())
        problem = "code_challenge missing";
    if (!problem.empty()) {
        json(response, 400, {{"error", "invalid_request"}, {"error_description", problem}});
        return;
    }
    std::string code = randomAlphanumeric(32);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_[code] = {param("code_challenge"), param("client_id"), param("redirect_uri"),
                        std::chrono::steady_clock::now()};
    }
    response.status = 302;
    response.set_header("Location",
                        std::string(kRedirectUri) + "?code=" + code + "&state=" + percentEncode(param("state")));
}

// Signs three tokens with the same now. The access and id tokens expire after the current
// lifetime, and the refresh token lasts 30 days with a random jti, the id that token and revoke
// track. The access token has no jti, which bearerSubject relies on to tell it from a refresh
// token.
nlohmann::json Server::issueTokens(const std::string& sub)
{
    long now = nowSeconds();
    long lifetime;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Read once under the lock so all three tokens and expires_in agree even if control
        // changes the lifetime at the same time.
        lifetime = accessTokenLifetime_;
    }
    nlohmann::json access = {{"sub", sub}, {"iat", now}, {"exp", now + lifetime}};
    nlohmann::json refresh = {{"sub", sub},
                              {"iat", now},
                              {"exp", now + kRefreshTokenLifetime},
                              {"jti", randomAlphanumeric(24)}};
    nlohmann::json id = {{"sub", sub},
                         {"given_name", options_.givenName},
                         {"family_name", options_.familyName},
                         {"email", options_.email},
                         {"iat", now},
                         {"exp", now + lifetime}};
    return {{"access_token", signJwt(signingKey_.get(), access)},
            {"refresh_token", signJwt(signingKey_.get(), refresh)},
            {"id_token", signJwt(signingKey_.get(), id)},
            {"token_type", "Bearer"},
            {"expires_in", lifetime}};
}

// Checks client_id first for every grant. The code grant removes the code before any other check,
// so a wrong verifier still uses it up. Then it checks age, redirect URI and PKCE S256: the
// base64url of the verifier's SHA-256 must equal the stored challenge.
void Server::token(const Form& form, const std::string& answerKind, httplib::Response& response)
{
    auto field = [&](const char* name) {
        auto found = form.find(name);
        return found == form.end() ? std::string() : found->second;
    };
    if (field("client_id") != kClientId)
        return invalidGrant(response, "unknown client_id");
    std::string grant = field("grant_type");
    if (grant == "authorization_code") {
        AuthCode code;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = codes_.find(field("code"));
            if (found == codes_.end())
                return invalidGrant(response, "unknown or used code");
            code = found->second;
            codes_.erase(found);  // a code is good for one attempt
        }
        // steady_clock keeps code expiry independent of wall-clock changes.
        if (std::chrono::steady_clock::now() - code.issued > kCodeLifetime)
            return invalidGrant(response, "code expired");
        if (code.redirectUri != field("redirect_uri"))
            return invalidGrant(response, "redirect_uri does not match");
        if (base64UrlEncode(sha256(field("code_verifier"))) != code.challenge)
            return invalidGrant(response, "code_verifier does not match the challenge");
        return json(response, 200, issueTokens(options_.sub));
    }
    if (grant == "refresh_token") {
        nlohmann::json claims;
        // The token must verify with this server's key and carry string jti and sub. exp defaults
        // to 0, so a token without exp counts as expired.
        if (!verifyJwt(signingKey_.get(), field("refresh_token"), claims) || !claims.contains("jti") ||
            !claims["jti"].is_string() || !claims.contains("sub") || !claims["sub"].is_string())
            return invalidGrant(response, "refresh token not issued here");
        if (claims.value("exp", 0L) < nowSeconds())
            return invalidGrant(response, "refresh token expired");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::string id = claims["jti"].get<std::string>();
            // First use marks the jti both spent and grace-eligible. A second use passes only with
            // grace on and consumes the grace entry, so a third use fails; with grace off any
            // reuse fails. With grace on, token R works, works once more, then is rejected.
            if (spentRefreshIds_.count(id)) {
                // With a grace period a rotated token is taken once more, as providers do for a
                // client that lost the answer of its refresh.
                if (!refreshGrace_ || graceRefreshIds_.erase(id) == 0)
                    return invalidGrant(response, "refresh token revoked or used");
            } else if (answerKind != "omit-refresh-token") {
                // An answer that leaves the refresh token out lets the client keep the one it has.
                spentRefreshIds_.insert(id);
                graceRefreshIds_.insert(id);
            }
        }
        return json(response, 200, issueTokens(claims["sub"].get<std::string>()));
    }
    invalidGrant(response, "unsupported grant_type");
}

// Spends the jti and clears its grace, so even a grace reuse fails afterwards. Always answers 200
// with an empty object, including for a missing, unknown or foreign token.
void Server::revoke(const Form& form, httplib::Response& response)
{
    auto found = form.find("token");
    nlohmann::json claims;
    if (found != form.end() && verifyJwt(signingKey_.get(), found->second, claims) && claims.contains("jti") &&
        claims["jti"].is_string()) {
        std::lock_guard<std::mutex> lock(mutex_);
        spentRefreshIds_.insert(claims["jti"].get<std::string>());
        graceRefreshIds_.erase(claims["jti"].get<std::string>());
    }
    json(response, 200, nlohmann::json::object());
}

// Returns the sub of an access token sent as "Bearer <token>". The token must verify, carry no jti
// and have an integer exp that is not in the past.
std::optional<std::string> Server::bearerSubject(const httplib::Request& request)
{
    const std::string prefix = "Bearer ";
    std::string authorization = request.get_header_value("Authorization");
    nlohmann::json claims;
    if (!startsWith(authorization, prefix) ||
        !verifyJwt(signingKey_.get(), authorization.substr(prefix.size()), claims))
        return std::nullopt;
    if (!claims.contains("sub") || !claims["sub"].is_string() || claims.contains("jti") || !claims.contains("exp") ||
        !claims["exp"].is_number_integer() || claims["exp"].get<long>() < nowSeconds())
        return std::nullopt;  // refresh tokens carry "jti" and are no bearers
    return claims["sub"].get<std::string>();
}

// Wraps content, or the fault's replacement, as the content claim of a JWT that lives 300 seconds,
// answered as {"jwt": token}. expOffset sets exp relative to now, then the kind breaks one thing.
// expired moves iat 900 and exp 600 seconds back, overriding expOffset. not-yet-valid adds nbf ten
// minutes ahead and wrong-key signs with the other key. alg-hs256 only relabels the header and
// signs with the same key, and no-claim drops content. no-jwt and jwt-not-string change the
// answer's shape instead.
void Server::signedAnswer(const nlohmann::json& content, const SignedVariant& variant, httplib::Response& response)
{
    long now = nowSeconds();
    nlohmann::json claims = {{"content", variant.content.value_or(content)}, {"iat", now}, {"exp", now + 300}};
    nlohmann::json header = {{"alg", "EdDSA"}, {"typ", "JWT"}};
    EVP_PKEY* key = signingKey_.get();
    if (variant.expOffset)
        claims["exp"] = now + *variant.expOffset;
    if (variant.kind == "expired") {
        claims["iat"] = now - 900;
        claims["exp"] = now - 600;
    } else if (variant.kind == "not-yet-valid") {
        claims["nbf"] = now + 600;
    } else if (variant.kind == "wrong-key") {
        key = wrongKey_.get();
    } else if (variant.kind == "alg-hs256") {
        header["alg"] = "HS256";
    } else if (variant.kind == "no-claim") {
        claims.erase("content");
    }
    std::string token = signJwt(key, claims, header);
    if (variant.kind == "no-jwt")
        return json(response, 200, {{"token", token}});
    if (variant.kind == "jwt-not-string")
        return json(response, 200, {{"jwt", {{"token", token}}}});
    json(response, 200, {{"jwt", token}});
}

void Server::userView(const httplib::Request& request, const std::string& sub, const SignedVariant& variant,
                      httplib::Response& response)
{
    // A missing or invalid bearer gives nullopt, which never equals the path's sub, so it gets
    // 401. Only options_.sub has a profile, so a valid token for another user gets 404.
    if (bearerSubject(request) != sub)
        return json(response, 401, {{"error", "unauthorized"}});
    if (sub != options_.sub)
        return json(response, 404, {{"error", "no such user"}});
    nlohmann::json profile = {{"id", sub},
                              {"email", options_.email},
                              {"givenName", options_.givenName},
                              {"surname", options_.familyName},
                              {"linkedAccounts",
                               nlohmann::json::array({{{"id", "fake-linked-0001"}, {"provider", "fake-provider"}}})},
                              {"dataLoggingConsent", true},
                              {"dataLoggingConsentTimestamp", "2026-01-01T00:00:00Z"}};
    signedAnswer(profile, variant, response);
}

void Server::ticket(const httplib::Request& request, const std::string& purpose, const SignedVariant& variant,
                    httplib::Response& response)
{
    // Any valid bearer can make a ticket; the URL joins the encoded purpose and a fresh random id.
    if (!bearerSubject(request))
        return json(response, 401, {{"error", "unauthorized"}});
    std::string id = randomAlphanumeric(16);
    signedAnswer({{"id", id}, {"url", baseUrl_ + "/tickets/" + percentEncode(purpose) + "/" + id}}, variant, response);
}

// Serves a file from dir/fixtures. Names that are empty, start with '/' or contain ".." get the
// same 404 as a missing file.
void Server::fixture(const std::string& name, httplib::Response& response)
{
    bool unsafe = name.empty() || name.front() == '/' || name.find("..") != std::string::npos;
    std::ifstream in(options_.dir + "/fixtures/" + name, std::ios::binary);
    if (unsafe || !in) {
        json(response, 404, {{"error", "no such fixture"}});
        return;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    response.status = 200;
    response.set_content(bytes.str(), "application/octet-stream");
}

}  // namespace FakeBackend
