// Encode and decode of the larger payload records, beside plain JSON parsing and dumping of
// the same text, so the cost of the field bindings shows against the JSON library's own.

#include "ipc/HandshakePayloads.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/UiStatePayloads.h"

#include <benchmark/benchmark.h>

using namespace Tarvoline::Zelk;
using nlohmann::json;

namespace {

// Fills the core state and the notification state with a login, a computer name, a generic error
// and a shutdown request naming three hosts, so that most of the record's fields are encoded.
LicenseEngineUIState uiState()
{
    LicenseEngineUIState state;
    state.coreState.loggedInState = LoggedInState::LoggedInAsSingleUser;
    state.coreState.userLoginInfo = {"Ada Lovelace", "ada@example.com"};
    state.coreState.currentComputerName.set("Studio Mac", false);
    state.coreState.clientAppName = "Host";
    state.notificationsState.genericError = GenericError{"Sign-in failed"};
    state.notificationsState.shutdownWarning = true;
    state.notificationsState.shutdownRequest = {"Update", {"Host A", "Host B", "Host C"}, true};
    return state;
}

GetUserProfileInfoResponseMessage profileResponse()
{
    // Carries request id 42 and two true flags; the profile is filled in next.
    GetUserProfileInfoResponseMessage response{42, true, true, {}};
    response.profile = {"u-42", "ada@example.com", "Ada", "Lovelace", {}, {}, {}};
    // Twenty linked accounts, account-0 to account-19, make this the largest of the three records.
    for (int i = 0; i < 20; ++i)
        response.profile.linkedAccounts.push_back({"account-" + std::to_string(i), "provider-" + std::to_string(i)});
    return response;
}

ConnectMessage connectMessage()
{
    // The values are given positionally, so they must follow the order of the record's fields.
    return ConnectMessage{"com.host.app",
                          "Host 12.1 lic 00112233445566778899aabbccddeeff",
                          "Host",
                          "12.1",
                          false,
                          {0, 1},
                          {0, 1},
                          4711,
                          "",
                          0};
}

template <typename Record>
void encode(benchmark::State& state, Record record)
{
    for (auto _ : state) {
        // The timed path is the record turned into JSON and then into text, the same path as a
        // send.
        std::string text = Record::toJson(record)->dump();
        benchmark::DoNotOptimize(text);
    }
}

template <typename Record>
void decode(benchmark::State& state, Record record)
{
    // The text is made once, outside the loop, so only parsing and fromJson are timed.
    const std::string text = Record::toJson(record)->dump();
    for (auto _ : state) {
        std::optional<Record> read = Record::fromJson(json::parse(text));
        benchmark::DoNotOptimize(read);
    }
}

// The JSON library alone on the same text: parse, then dump again.
template <typename Record>
void parseAndDumpOnly(benchmark::State& state, Record record)
{
    // The text is the same as the one decode reads, so the two timings can be compared directly.
    const std::string text = Record::toJson(record)->dump();
    for (auto _ : state) {
        std::string again = json::parse(text).dump();
        benchmark::DoNotOptimize(again);
    }
}

// The bindings alone: records to and from already parsed JSON.
template <typename Record>
void bindingsOnly(benchmark::State& state, Record record)
{
    // Parsed once, outside the loop. *read requires fromJson to accept what toJson wrote, since
    // the result is dereferenced without a check.
    const json parsed = *Record::toJson(record);
    for (auto _ : state) {
        std::optional<Record> read = Record::fromJson(parsed);
        std::optional<json> written = Record::toJson(*read);
        benchmark::DoNotOptimize(written);
    }
}

}  // namespace

// Registers the four measurements for one record under its name; make() is called at each
// registration, so each benchmark holds its own copy of the record.
#define ZELK_PAYLOAD_BENCHES(name, make)                                                                               \
    BENCHMARK_CAPTURE(encode, name, make())->Unit(benchmark::kMicrosecond);                                            \
    BENCHMARK_CAPTURE(decode, name, make())->Unit(benchmark::kMicrosecond);                                            \
    BENCHMARK_CAPTURE(parseAndDumpOnly, name, make())->Unit(benchmark::kMicrosecond);                                  \
    BENCHMARK_CAPTURE(bindingsOnly, name, make())->Unit(benchmark::kMicrosecond);

// Three records with four measurements each make twelve benchmarks.
ZELK_PAYLOAD_BENCHES(LicenseEngineUIState, uiState)
ZELK_PAYLOAD_BENCHES(ProfileResponse20Accounts, profileResponse)
ZELK_PAYLOAD_BENCHES(ConnectMessage, connectMessage)

BENCHMARK_MAIN();
