/*
 * Re-checks an authorization-ticket answer that arrived over IPC before the host sees it. The JWT
 * is decoded, then checked by EdDsaJwtVerifier with the given clock against the key that
 * TicketKeyConfiguration picks under its mutex. Its "content" object must also name the answer's
 * id and url. Each failing step logs its reason and clears success, and leaves value and url as
 * they were received.
 */
#include "TicketVerification.h"

#include "backend/DeveloperOverrides.h"
#include "foundation/Jwt.h"

#include <spdlog/spdlog.h>

namespace Tarvoline::Zelk {

namespace {

// The answer is what the backend signed: its id and address are those of the token's content.
bool matchesContent(const RequestAuthorizationTicketResponseMessage& ticket, const nlohmann::json& payload)
{
    // A missing or non-object "content" fails the match, so a validly signed token without it does
    // not count as this ticket.
    const auto content = payload.find("content");
    if (content == payload.end() || !content->is_object())
        return false;
    const auto id = content->find("id");
    const auto url = content->find("url");
    // Both fields must be present, must be strings, and must equal the answer's value and url
    // exactly; a numeric id or a url differing by one character fails.
    return id != content->end() && id->is_string() && id->get<std::string>() == ticket.value && url != content->end() &&
           url->is_string() && url->get<std::string>() == ticket.url;
}

}  // namespace

void TicketKeyConfiguration::setOverride(std::optional<std::string> pem)
{
    std::lock_guard<std::mutex> lock(mutex_);
    override_ = std::move(pem);
}

std::string TicketKeyConfiguration::verificationKey() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The key comes from the environment last set (2 until setEnvironment is called) together with
    // the override; the lock keeps override_ from changing while it is read.
    return selectVerificationKey(static_cast<EnvironmentType>(environment_.load()), override_);
}

void verifyTicket(RequestAuthorizationTicketResponseMessage& ticket, const TicketKeyConfiguration* keys,
                  const Clock& clock)
{
    // An answer that already failed is left untouched; only a claimed success needs a token.
    if (!ticket.success)
        return;
    if (ticket.jwt.empty()) {
        spdlog::error("ResultsDispatcher: No JWT provided for verification after IPC");
        ticket.success = false;
        return;
    }
    if (!keys) {
        spdlog::error("ResultsDispatcher: ServerEnvironment not available for JWT verification");
        ticket.success = false;
        return;
    }
    std::string error;
    std::optional<DecodedJwt> decoded = decodeJwt(ticket.jwt, &error);
    if (!decoded) {
        spdlog::error("ResultsDispatcher: Failed to process JWT for re-verification after IPC: {}", error);
        ticket.success = false;
        return;
    }
    // The verifier is built with the caller's clock, so the claim checks use that clock's time.
    const JwtVerifyResult verified = EdDsaJwtVerifier(clock).verify(*decoded, keys->verificationKey());
    switch (verified.kind) {
    case JwtFailureKind::None:
        // A good signature is not enough on its own: if the signed content does not match, control
        // falls to the shared failure at the end.
        if (matchesContent(ticket, decoded->payload))
            return;
        spdlog::error("ResultsDispatcher: JWT verification failed after IPC: {}",
                      "ticket does not match its signed answer");
        break;
    case JwtFailureKind::Claims:
        spdlog::error("ResultsDispatcher: JWT verification failed after IPC: {}", verified.message);
        break;
    case JwtFailureKind::Signature:
        spdlog::error("ResultsDispatcher: JWT signature verification failed after IPC: {}", verified.message);
        break;
    case JwtFailureKind::Other:
        spdlog::error("ResultsDispatcher: Failed to process JWT for re-verification after IPC: {}", verified.message);
        break;
    }
    // Every break above ends here; only the matching-content return skips clearing success.
    ticket.success = false;
}

}  // namespace Tarvoline::Zelk
