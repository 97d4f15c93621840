#pragma once

#include <exception>

namespace Tarvoline::Zelk {

// Writes "ERROR: <what>: <text>" through the bundle's log; never throws.
void logHostCallFailure(const char* what, const char* text) noexcept;

// Every call a host makes into a bundle ends in one of these: an exception that reached a host
// written in C would end its process. Runs the call; on any exception logs it and hands back
// the fallback.
template <typename Result, typename Call>
Result guardHostCall(const char* what, Result fallback, Call&& call) noexcept
{
    try {
        return call();
    } catch (const std::exception& e) {
        logHostCallFailure(what, e.what());
    } catch (...) {
        logHostCallFailure(what, "unknown exception");
    }
    return fallback;
}

}  // namespace Tarvoline::Zelk
