#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tarvoline::Zelk {

// A text that a peer supplies and the desktop application is shown (a host's application name,
// an installer's title, the names of the processes that hold a module, the signed-in user's
// name and address) travels in every message that carries the UI state, and the GUI is cut off
// by a message too long for the transport. So each is shown within a bound of its kind: far more
// than a page shows, and little enough that the UI state stays far under the transport's bound
// (UIStateAccessor holds the sum).
constexpr size_t kMaxShownNameBytes = 256;

// The text as the desktop application can be sent it: one text that is not UTF-8 would make
// every message carrying it unsendable, so each invalid byte becomes U+FFFD; then it is cut to
// whole characters within maxBytes. Sets shortened when it was cut.
std::string shownText(std::string_view text, size_t maxBytes, bool& shortened);

}  // namespace Tarvoline::Zelk
