// The readers of the engine's settings.json and diagsettings.json (its switches and the
// developer overrides), fed with a file's text.
//
// Beyond "no crash": settings that read are written back as JSON that reads to the same
// settings.

#include "FuzzSupport.h"

#include "backend/DeveloperOverrides.h"
#include "engine/EngineSettings.h"

namespace {

using namespace Tarvoline::Zelk;

// Round trip: settings that parse are written with toJson and parsed again, and they must write
// the same JSON, so the written form is a fixed point.
void checkEngineSettings(const std::string& text)
{
    std::optional<EngineSettings> settings = parseEngineSettings(text);
    if (!settings)
        return;
    // A parsed settings object must always be writable, and as a JSON object.
    std::optional<nlohmann::json> written = settings->toJson();
    FUZZ_CHECK(written && written->is_object());
    std::optional<EngineSettings> again = parseEngineSettings(written->dump());
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->toJson() == written);
}

void checkDiagSettings(const std::string& text)
{
    std::optional<DiagSettings> settings = parseDiagSettings(text);
    // Runs on the same text only to look for crashes; its result is ignored.
    readDeveloperOverridesText(text);
    if (!settings)
        return;
    // Rebuilds a settings file from the five parsed fields under their own keys; each value read
    // must read back unchanged.
    nlohmann::json written = {
        {"waitForDebuggerTLE", settings->waitForDebuggerTLE},
        {"waitForDebuggerTAM", settings->waitForDebuggerTAM},
        {"enableQMLDebuggerTAM", settings->enableQMLDebuggerTAM},
        {"waitForQMLDebuggerTAM", settings->waitForQMLDebuggerTAM},
        {"clientAndGUITimeoutMinutes", settings->clientAndGUITimeoutMinutes},
    };
    std::optional<DiagSettings> again = parseDiagSettings(written.dump());
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->waitForDebuggerTLE == settings->waitForDebuggerTLE);
    FUZZ_CHECK(again->waitForDebuggerTAM == settings->waitForDebuggerTAM);
    FUZZ_CHECK(again->enableQMLDebuggerTAM == settings->enableQMLDebuggerTAM);
    FUZZ_CHECK(again->waitForQMLDebuggerTAM == settings->waitForQMLDebuggerTAM);
    FUZZ_CHECK(again->clientAndGUITimeoutMinutes == settings->clientAndGUITimeoutMinutes);
}

}  // namespace

// Every input goes through both readers, and neither check depends on the other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = Tarvoline::Zelk::Fuzz::inputText(data, size);
    checkEngineSettings(text);
    checkDiagSettings(text);
    return 0;
}
