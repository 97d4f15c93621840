#pragma once

#include "foundation/Clock.h"
#include "ipc/RuntimePayloads.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace Tarvoline::Zelk {

// Which key verifies the ticket tokens: the engine's rule, the key of the environment the
// engine reported, or the developer override's key.
class TicketKeyConfiguration {
public:
    void setEnvironment(int32_t environment) { environment_ = environment; }
    int32_t environment() const { return environment_.load(); }
    void setOverride(std::optional<std::string> pem);
    std::string verificationKey() const;

private:
    std::atomic<int32_t> environment_{2};
    mutable std::mutex mutex_;
    std::optional<std::string> override_;
};

// Checks the engine's ticket answer again before the host sees it: a ticket counts only when
// its token is signed with the configured key, still valid, and its "content" names exactly
// the answer's id and address. A refused ticket keeps its value and url; only success turns
// false, with the reason in the log. Without a configuration every ticket is refused.
void verifyTicket(RequestAuthorizationTicketResponseMessage& ticket, const TicketKeyConfiguration* keys,
                  const Clock& clock);

}  // namespace Tarvoline::Zelk
