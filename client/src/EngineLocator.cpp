/*
 * Finds the engine through the launcher's lock check, accepting only a suffix with a positive pid,
 * and starts it then looks every period until the holder shows or a deadline on the injected clock
 * passes.
 */
#include "client/EngineLocator.h"

#include <cstdlib>
#include <thread>
#include <utility>

namespace Tarvoline::Zelk {

// ownLauncher_ is declared before launcher_, so it exists when the reference binds to it.
EngineLocator::EngineLocator()
    : ownLauncher_(std::make_unique<ApplicationLauncher>()),
      launcher_(*ownLauncher_),
      now_(std::chrono::steady_clock::now)
{
}

EngineLocator::EngineLocator(ApplicationLauncher& launcher, Now now) : launcher_(launcher), now_(std::move(now)) { }

EngineLocator::~EngineLocator() = default;

std::optional<std::string> EngineLocator::find()
{
    std::string suffix;
    // A holder whose suffix does not read as a pid counts as no engine.
    if (!launcher_.isLicenseEngineRunning(suffix) || pidOf(suffix) <= 0)
        return std::nullopt;
    return suffix;
}

ErrorCode EngineLocator::launchAndWait(std::string& suffix, std::chrono::milliseconds period,
                                       std::chrono::milliseconds limit)
{
    // Taken before the launch, so the launcher's own wait uses up the limit: a 12 s launch under a
    // 10 s limit gets one look and gives up at 12.1 s.
    const auto deadline = now_() + limit;
    if (ErrorCode launched = launcher_.launchLicenseEngine(suffix); launched.failed())
        return launched;
    while (true) {
        if (std::optional<std::string> found = find()) {
            suffix = *found;
            return {};
        }
        if (now_() >= deadline)
            return makeZelkError(ZelkErrorCode::StartLicenseEngineFailed, "launchLicenseEngine",
                                 "the engine did not take its instance lock in time");
        std::this_thread::sleep_for(period);
    }
}

bool EngineLocator::stillRunning(const std::string& suffix)
{
    std::optional<std::string> found = find();
    return found && *found == suffix;
}

long EngineLocator::pidOf(const std::string& suffix)
{
    // "_1234" gives 1234; "_12x" stops at the x and "_-5" and "_0" are not positive, so all three
    // give 0.
    if (suffix.size() < 2 || suffix[0] != '_')
        return 0;
    char* end = nullptr;
    long pid = std::strtol(suffix.c_str() + 1, &end, 10);
    return end && *end == '\0' && pid > 0 ? pid : 0;
}

}  // namespace Tarvoline::Zelk
