// A small command-line client of a running engine. It speaks the engine's IPC protocol as a
// host application's runtime bundle and as the desktop application would, prints each answer
// in a short readable form (or as one JSON line with --json) with the time it took.
//
//   engine-client [--engine-pid PID] [--timeout SECONDS] [--app NAME] [--json] [--verbose]
//                 COMMAND [ARGUMENTS]
//
// Exit codes: 0 answered and the answer says success, 1 answered with a failure,
// 2 bad command line (arguments too long to send among them), 3 no engine running, it refused
// the client or it ended before it answered, 4 no answer in time.

#include "EngineSessions.h"

#include "client/EngineClientConnection.h"
#include "client/EngineLocator.h"
#include "ipc/HandshakePayloads.h"
#include "ipc/IPCAddress.h"
#include "ipc/NNSocket.h"
#include "ipc/ProtocolHandler.h"
#include "ipc/RuntimePayloads.h"
#include "ipc/UiStatePayloads.h"
#include "ipc/Vocabulary.h"

#include <boost/filesystem.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::EngineClient;
using Clock = std::chrono::steady_clock;

namespace {

// Runs one command against a running engine and exits with an ExitCode. main parses the leading
// options and the command, finds the engine's pid, and then dispatches. Runtime-client requests go
// through RuntimeSession. Desktop-application requests go through GuiSession. ping, open-url,
// free-module and host use their own helpers. Single-answer commands return an Outcome, which
// print renders together with the time measured from after the engine was found. The watching
// commands (watch, host, shutdown-dialog, watch-gui) print their own JSON lines and return their
// exit code directly, stopping early when stopOnSignals' handler sets the shared stopWatching
// flag.
enum ExitCode { kOk = 0, kAnsweredFailure = 1, kUsage = 2, kNoEngine = 3, kNoAnswer = 4 };

// Why a wait ended early: the engine process is gone.
const char kEngineEnded[] = "the engine ended before it answered";

// Printed on standard output for --help, and on standard error after any command-line error.
const char kUsageText[] =
    "usage: engine-client [--engine-pid PID] [--timeout SECONDS] [--app NAME] [--json] [--verbose]\n"
    "                     COMMAND [ARGUMENTS]\n"
    "\n"
    "As a host application's runtime client:\n"
    "  profile                          the signed-in user's profile\n"
    "  ticket [PURPOSE]                 an authorization ticket (default purpose \"account\")\n"
    "  update-check [PRODUCT [VERSION [PLATFORM]]]\n"
    "                                   whether an update is available (default the desktop\n"
    "                                   application, com.tarvoline.activationmanager 1.10.0 LINUX)\n"
    "  hub-content [LANGUAGE]           download the hub content (default language \"en\")\n"
    "  midi-scripts                     download and unpack the MIDI remote scripts\n"
    "  consent                          the usage-data-logging consent\n"
    "  link PROVIDER                    the address for linking the account with PROVIDER\n"
    "  signin --runtime                 sign in through a runtime client's request\n"
    "  watch SECONDS                    stay connected (until SIGTERM at most SECONDS) and print\n"
    "                                   every message that arrives\n"
    "As a host application's client-service client:\n"
    "  host SECONDS                     stay connected as host client NAME (--app), pinging every\n"
    "                                   20 s, until SIGTERM or for SECONDS at most\n"
    "As the desktop application:\n"
    "  status                           the engine's UI state\n"
    "  signin                           press sign-in and wait until signed in\n"
    "  signout                          press sign-out and wait for the answer\n"
    "  shutdown-dialog cancel|close     wait until the engine shows a shutdown request for an\n"
    "                                   installation and print its title and processes each time\n"
    "                                   they change; cancel: answer that the user cancelled; close:\n"
    "                                   wait until no process is listed any more, then leave\n"
    "  watch-gui SECONDS                stay connected (until SIGTERM at most SECONDS) and print\n"
    "                                   the connectResponse and every message that arrives\n"
    "Other:\n"
    "  open-url URI                     hand a URL-scheme address to the engine, as the desktop\n"
    "                                   application does with --redirect\n"
    "  ping                             ping the engine's client endpoint\n"
    "  free-module MODULE [TITLE]       ask, as an installer's update helper, to free MODULE\n"
    "\n"
    "Without --engine-pid the engine is the one holding this user's instance lock.\n"
    "Exit codes: 0 success, 1 the engine answered with a failure, 2 bad command line (or\n"
    "arguments too long to send), 3 no engine, it refused the client or it ended before it\n"
    "answered, 4 no answer in time.\n";

// Filled by parseOptions from the leading "--" arguments; every field keeps its default unless its
// option was given.
struct Options {
    // 0 means no pid was given, so findEngine asks EngineLocator for the engine holding the
    // instance lock instead.
    long enginePid = 0;
    // parseOptions caps this at 3600. connectRuntime and ping turn it into milliseconds, and 3600
    // * 1000 still fits an int.
    int timeoutSeconds = 30;
    // Used as the runtime session's name, as the hub-content application name and in the host
    // client's identity and address.
    std::string app = "engine-client";
    bool json = false;
    bool verbose = false;
    // The first argument that does not start with "--" (or "--runtime"), or "help" when --help was
    // seen.
    std::string command;
    // Everything after the command, possibly empty; "signin --runtime" keeps "--runtime" here.
    std::vector<std::string> arguments;
};

// What a command found out, printed the same way by every command.
struct Outcome {
    // Stays kOk unless a failure path or a describe function sets it; failure() replaces the whole
    // Outcome.
    int exitCode = kOk;
    std::string text;  // the readable answer
    // The message that answered the request; it is printed under "answer" only with --json.
    std::optional<IPCMessageData> answer;
    // Filled from the session after the wait; shown with --json, or in readable mode only with
    // --verbose.
    std::vector<IPCMessageData> others;  // further messages that arrived
};

// Accepts a whole decimal number greater than zero: "12" gives 12, while "12x" fails because
// strtol stops at 'x', and "0" and "-5" fail the sign test.
bool parseNumber(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0' && value > 0;
}

// Scans options from argv[1] until the first word that is not an option; that word becomes the
// command and all later words become its arguments, so options after the command are never parsed.
bool parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // rfind with position 0 is a starts-with test. "--runtime" ends the scan like a command
        // word, so it is never rejected as an unknown option.
        if (arg.rfind("--", 0) != 0 || arg == "--runtime")
            break;
        // Reads the number after the option and consumes it on success, so the loop's ++i then
        // skips past it; on failure it names the option in error.
        auto value = [&](long& out) {
            if (i + 1 >= argc || !parseNumber(argv[i + 1], out)) {
                error = arg + " needs a positive number";
                return false;
            }
            ++i;
            return true;
        };
        long number = 0;
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--engine-pid") {
            if (!value(number))
                return false;
            options.enginePid = number;
        } else if (arg == "--timeout") {
            if (!value(number))
                return false;
            // Larger values are clamped: "--timeout 99999" gives 3600 s.
            options.timeoutSeconds = static_cast<int>(std::min(number, 3600L));
        } else if (arg == "--app") {
            // The next argument is taken as the name whenever it is non-empty, even if it starts
            // with "--".
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
                error = "--app needs a name";
                return false;
            }
            options.app = argv[++i];
        } else if (arg == "--help") {
            options.command = "help";
            return true;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // Reached when the arguments ran out during the option scan, e.g. "engine-client --json".
    if (i >= argc) {
        error = "no command";
        return false;
    }
    options.command = argv[i++];
    // The remaining argv entries, copied as they are.
    options.arguments.assign(argv + i, argv + argc);
    return true;
}

// One message as {"type": ..., "payload": ...}; the payload member is left out when it is null.
nlohmann::json messageJson(const IPCMessageData& message)
{
    nlohmann::json entry = {{"type", message.messageType}};
    if (!message.payload.is_null())
        entry["payload"] = message.payload;
    return entry;
}

// Cuts to the first limit characters and appends "...": a 200-character text becomes 163
// characters.
std::string shortened(const std::string& text, size_t limit = 160)
{
    return text.size() <= limit ? text : text.substr(0, limit) + "...";
}

// Shows one decimal below 10 ms and none above: 3.46 gives "3.5 ms", 123.4 gives "123 ms".
std::string elapsedText(double ms)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ms < 10 ? "%.1f ms" : "%.0f ms", ms);
    return buffer;
}

// In JSON mode it writes exactly one line, always including an "others" array (empty if nothing
// else arrived). In readable mode it writes "command: text (ms)", with "FAILED: " before the text
// when exitCode is not kOk.
void print(const Options& options, const Outcome& outcome, double ms)
{
    if (options.json) {
        nlohmann::json line = {{"command", options.command},
                               {"ok", outcome.exitCode == kOk},
                               {"exitCode", outcome.exitCode},
                               {"ms", ms},
                               {"text", outcome.text}};
        if (outcome.answer)
            line["answer"] = messageJson(*outcome.answer);
        nlohmann::json others = nlohmann::json::array();
        for (const auto& message : outcome.others)
            others.push_back(messageJson(message));
        line["others"] = others;
        // std::endl flushes the stream, so a caller reading the pipe sees the line at once.
        std::cout << line.dump() << std::endl;
        return;
    }
    std::cout << options.command << ": " << (outcome.exitCode == kOk ? "" : "FAILED: ") << outcome.text << " ("
              << elapsedText(ms) << ")" << std::endl;
    if (options.verbose) {
        for (const auto& message : outcome.others)
            std::cout << "  also received " << messageJson(message).dump() << std::endl;
    }
}

// A request that could not leave: one longer than the engine takes was made of the command
// line's arguments; any other failure means the engine is not there.
int sendFailureCode(const ErrorCode& sent) { return isMessageTooLarge(sent) ? kUsage : kNoEngine; }

// Builds an Outcome with no answer and no others; callers that already hold an answer lose it when
// they assign this result.
Outcome failure(int exitCode, std::string text)
{
    Outcome outcome;
    outcome.exitCode = exitCode;
    outcome.text = std::move(text);
    return outcome;
}

std::string userText(const UserLoginInfo& user)
{
    std::string text = user.username.empty() ? std::string("(no name)") : user.username;
    if (!user.email.empty())
        text += " <" + user.email + ">";
    return text;
}

// ---- runtime requests

struct RuntimeRequest {
    // The message type sent; runRuntimeRequest adds senderID and requestID to the payload before
    // sending.
    const char* requestType;
    // The only message type whose matching requestID ends the wait.
    const char* responseType;
    nlohmann::json payload;  // without senderID and requestID
    // Turns the answer's payload into text and an exit code; it is called only when an answer
    // arrived, with outcome.answer already set.
    std::function<void(const nlohmann::json&, Outcome&)> describe;
};

// Failure when the engine reports no success or no signed-in user; isLoggedIn decides which of the
// two texts is shown.
void describeProfile(const nlohmann::json& payload, Outcome& outcome)
{
    auto response = GetUserProfileInfoResponseMessage::fromJson(payload);
    if (!response)
        return void(outcome = failure(kAnsweredFailure, "unreadable answer"));
    if (!response->success || !response->isLoggedIn) {
        outcome.exitCode = kAnsweredFailure;
        outcome.text = response->isLoggedIn ? "the engine could not read the profile" : "not signed in";
        return;
    }
    const UserProfileInfo& p = response->profile;
    outcome.text = p.givenName + " " + p.surname + " <" + p.email + ">, id " + p.userId + ", " +
                   std::to_string(p.linkedAccounts.size()) + " linked account(s)";
    for (const auto& account : p.linkedAccounts)
        outcome.text += " [" + account.provider + " " + account.userId + "]";
}

// On success it prints the ticket id, the url and only the length of the signed answer, not its
// text.
void describeTicket(const nlohmann::json& payload, Outcome& outcome)
{
    auto response = RequestAuthorizationTicketResponseMessage::fromJson(payload);
    if (!response)
        return void(outcome = failure(kAnsweredFailure, "unreadable answer"));
    if (!response->success) {
        // The answer stays with the outcome: it names the cause.
        outcome.exitCode = kAnsweredFailure;
        outcome.text = "no ticket";
        return;
    }
    // The jwt itself never reaches the output.
    outcome.text = "id " + response->value + ", url " + response->url + ", signed answer of " +
                   std::to_string(response->jwt.size()) + " characters";
}

// Exit code stays kOk for any readable answer: "no update" is reported as a version of "none", not
// as a failure.
void describeUpdateCheck(const nlohmann::json& payload, Outcome& outcome)
{
    auto response = CheckUpdateAvailableResponseMessage::fromJson(payload);
    if (!response)
        return void(outcome = failure(kAnsweredFailure, "unreadable answer"));
    auto version = [](const std::string& v) { return v.empty() ? std::string("none") : v; };
    outcome.text = "maintenance update " + version(response->maintenanceVersion) + ", major update " +
                   version(response->majorVersion);
}

// A failed answer's cause as the engine names it ("HTTP 500", "timeout", ...), else `fallback`.
std::string causeOf(const std::optional<std::string>& error, const std::string& fallback)
{
    // An empty error string counts as no error, so the fallback is used.
    return error && !error->empty() ? *error : fallback;
}

// Used for hub-content. Success sets kOk, and otherwise kAnsweredFailure; the text is the value,
// with JSON objects and arrays re-dumped on one line.
void describeValueAnswer(const nlohmann::json& payload, Outcome& outcome)
{
    auto response = DownloadHubContentResponseMessage::fromJson(payload);
    if (!response)
        return void(outcome = failure(kAnsweredFailure, "unreadable answer"));
    outcome.exitCode = response->success ? kOk : kAnsweredFailure;
    std::string value = response->value;
    // Parses with exceptions off: invalid JSON comes back as a discarded value instead of
    // throwing.
    nlohmann::json parsed = nlohmann::json::parse(value, nullptr, false);
    // Scalars such as "42" are kept as the original text; only objects and arrays are re-dumped.
    if (!parsed.is_discarded() && (parsed.is_object() || parsed.is_array()))
        value = parsed.dump();
    if (response->success) {
        outcome.text = shortened(value);
        return;
    }
    // A failure's value is often empty: its cause is in the error.
    const std::string cause = causeOf(response->error, "");
    // Joins the two with "; " only when both are present: a cause "timeout" with an empty value
    // gives "timeout", and both together give "timeout; {...}".
    std::string said = cause.empty() || value.empty() ? cause + value : cause + "; " + value;
    outcome.text = "the engine says: " + (said.empty() ? std::string("failed (no cause given)") : shortened(said));
}

// How many members named "image" a document holds, at any depth.
size_t countImages(const nlohmann::json& value)
{
    size_t count = 0;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            count += (key == "image" && member.is_string()) ? 1 : countImages(member);
    } else if (value.is_array()) {
        for (const auto& member : value)
            count += countImages(member);
    }
    return count;
}

// Starts with the generic value description, then reads the answer's value as a file path and, if
// that file parses as JSON, replaces the text with the image count.
void describeHubContent(const nlohmann::json& payload, Outcome& outcome)
{
    describeValueAnswer(payload, outcome);
    // The answer is parsed a second time because describeValueAnswer does not return the response.
    auto response = DownloadHubContentResponseMessage::fromJson(payload);
    // A failed or unreadable answer keeps describeValueAnswer's text.
    if (outcome.exitCode != kOk || !response)
        return;
    // The answer names the stored document, whose images point at local files.
    std::ifstream file(response->value);
    // A file that cannot be opened or is not JSON yields a discarded value, not an exception, so
    // the shortened value text stays.
    nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
    if (!document.is_discarded())
        outcome.text = "document " + response->value + " with " + std::to_string(countImages(document)) + " image(s)";
}

// Counts the regular files under the folder named in the answer, then reports success, or on
// failure the cause and any kept scripts.
void describeMidiScripts(const nlohmann::json& payload, Outcome& outcome)
{
    auto response = DownloadMidiRemoteScriptsResponseMessage::fromJson(payload);
    if (!response)
        return void(outcome = failure(kAnsweredFailure, "unreadable answer"));
    // The answer names the scripts folder: the new scripts, or on failure the ones kept.
    size_t files = 0;
    boost::system::error_code error;
    // The error_code overloads stop the count at the first problem, such as a missing folder,
    // instead of throwing; files keeps what was counted up to then.
    for (boost::filesystem::recursive_directory_iterator it(response->value, error), end; !error && it != end;
         it.increment(error))
        files += boost::filesystem::is_regular_file(it->symlink_status()) ? 1 : 0;
    if (response->success) {
        outcome.text = "scripts in " + response->value + " (" + std::to_string(files) + " files)";
        return;
    }
    outcome.exitCode = kAnsweredFailure;
    const std::string cause = causeOf(response->error, "no cause given");
    // An empty value on failure means no scripts were kept, so no count is shown.
    outcome.text = response->value.empty() ? "no scripts (" + cause + ")"
                                           : "not updated (" + cause + "); the scripts kept are in " + response->value +
                                                 " (" + std::to_string(files) + " files)";
}

// Any readable answer is a success; a consent that was not given is still exit code 0.
void describeConsent(const nlohmann::json& payload, Outcome& outcome)
{
    auto response = GetUsageLoggingConsentResponseMessage::fromJson(payload);
    if (!response)
        return void(outcome = failure(kAnsweredFailure, "unreadable answer"));
    outcome.text = response->consentGiven ? "given" : "not given";
}

// Success and failure come only from the answer's success flag.
void describeLink(const nlohmann::json& payload, Outcome& outcome)
{
    auto response = TriggerLinkWithThirdPartyResponseMessage::fromJson(payload);
    if (!response)
        return void(outcome = failure(kAnsweredFailure, "unreadable answer"));
    outcome.exitCode = response->success ? kOk : kAnsweredFailure;
    outcome.text = response->success ? "the linking address was opened" : "not linked";
}

// Maps a runtime command to its request. It returns nullopt both for commands that are not runtime
// requests (error untouched) and for runtime commands with bad arguments (error set), and main
// tells these apart by error.
std::optional<RuntimeRequest> runtimeRequest(const Options& options, std::string& error)
{
    const auto& args = options.arguments;
    // Positional argument or its default: "ticket" alone asks for purpose "account", and "ticket
    // billing" for "billing".
    auto arg = [&](size_t index, const char* fallback) { return args.size() > index ? args[index] : fallback; };
    // Sets error only when the command has already matched, because each && runs atMost only after
    // the name compare succeeds; for e.g. "status", error stays empty.
    auto atMost = [&](size_t count) {
        if (args.size() <= count)
            return true;
        error = options.command + " takes at most " + std::to_string(count) + " argument(s)";
        return false;
    };
    const std::string& c = options.command;
    if (c == "profile" && atMost(0))
        return RuntimeRequest{kMsgGetUserProfileInfo, kMsgGetUserProfileInfoResponse, nlohmann::json::object(),
                              describeProfile};
    if (c == "ticket" && atMost(1))
        return RuntimeRequest{kMsgRequestAuthorizationTicket,
                              kMsgRequestAuthorizationTicketResponse,
                              {{kKeyPurpose, arg(0, "account")}},
                              describeTicket};
    if (c == "update-check" && atMost(3))
        return RuntimeRequest{kMsgCheckUpdateAvailable,
                              kMsgCheckUpdateAvailableResponse,
                              {{kKeyValue, arg(0, "com.tarvoline.activationmanager")},
                               {kKeyVersion, arg(1, "1.10.0")},
                               {kKeyPlatform, arg(2, "LINUX")}},
                              describeUpdateCheck};
    // Every field is fixed except the application name (--app) and the language; kKeyValue is sent
    // empty.
    if (c == "hub-content" && atMost(1))
        return RuntimeRequest{kMsgDownloadHubContent,
                              kMsgDownloadHubContentResponse,
                              {{kKeyCompany, "Tarvoline"},
                               {kKeyApplicationName, options.app},
                               {kKeyApplicationDerivate, "Suite"},
                               {kKeyApplicationVersion, "1.10.0"},
                               {kKeyLanguage, arg(0, "en")},
                               {kKeyLicenseType, "full"},
                               {kKeyValue, ""}},
                              describeHubContent};
    if (c == "midi-scripts" && atMost(0))
        return RuntimeRequest{kMsgDownloadMidiRemoteScripts, kMsgDownloadMidiRemoteScriptsResponse,
                              nlohmann::json::object(), describeMidiScripts};
    if (c == "consent" && atMost(0))
        return RuntimeRequest{kMsgGetUsageLoggingConsent, kMsgGetUsageLoggingConsentResponse, nlohmann::json::object(),
                              describeConsent};
    // Needs exactly one non-empty PROVIDER; "link" alone and "link a b" both fail.
    if (c == "link") {
        if (args.size() != 1 || args[0].empty()) {
            error = "link needs one PROVIDER";
            return std::nullopt;
        }
        return RuntimeRequest{kMsgTriggerLinkWithThirdParty,
                              kMsgTriggerLinkWithThirdPartyResponse,
                              {{kKeyProvider, args[0]}},
                              describeLink};
    }
    return std::nullopt;
}

// Returns a default Outcome (kOk) on success, so callers only test exitCode; any connect failure
// is reported as no engine.
Outcome connectRuntime(RuntimeSession& session, const Options& options)
{
    ErrorCode connected = session.connect(options.timeoutSeconds * 1000);
    if (connected.failed())
        return failure(kNoEngine, "could not connect as a runtime client: " + connected.toString());
    return {};
}

// Order: connect, take a fresh request id, add senderID and requestID to a copy of the template
// payload, send, then wait for responseType with that same requestID until the shared deadline.
Outcome runRuntimeRequest(long pid, const Options& options, const RuntimeRequest& request, Clock::time_point deadline)
{
    RuntimeSession session(pid, options.app);
    if (Outcome connected = connectRuntime(session, options); connected.exitCode != kOk)
        return connected;
    const int32_t requestId = session.nextRequestId();
    // A copy, so the RuntimeRequest built in main stays as it was.
    nlohmann::json payload = request.payload;
    payload[kKeySenderID] = session.senderID();
    payload[kKeyRequestID] = requestId;
    if (ErrorCode sent = session.send(request.requestType, payload); sent.failed())
        return failure(sendFailureCode(sent),
                       std::string("could not send ") + request.requestType + ": " + sent.toString());
    Outcome outcome;
    outcome.answer = session.waitForAnswer(request.responseType, requestId, deadline);
    // A missing answer counts as "engine ended" when the session saw the engine go, and as a
    // timeout otherwise.
    if (!outcome.answer && session.engineGone()) {
        outcome = failure(kNoEngine, kEngineEnded);
    } else if (!outcome.answer) {
        outcome = failure(kNoAnswer, std::string("no ") + request.responseType + " within " +
                                         std::to_string(options.timeoutSeconds) + " s");
    } else {
        request.describe(outcome.answer->payload, outcome);
    }
    // Copied on every path that got past sending, including timeouts, so messages that did arrive
    // are still printed.
    outcome.others = session.others();
    return outcome;
}

// Two waits share one deadline: first the triggerSignInResponse for this request id, then
// sessionChanged messages until one says the user is signed in.
Outcome runRuntimeSignIn(long pid, const Options& options, Clock::time_point deadline)
{
    RuntimeSession session(pid, options.app);
    if (Outcome connected = connectRuntime(session, options); connected.exitCode != kOk)
        return connected;
    const int32_t requestId = session.nextRequestId();
    TriggerSignInMessage message;
    message.requestID = requestId;
    message.senderID = session.senderID();
    if (ErrorCode sent = session.send(kMsgTriggerSignIn, *TriggerSignInMessage::toJson(message)); sent.failed())
        return failure(kNoEngine, "could not send triggerSignIn: " + sent.toString());
    Outcome outcome;
    outcome.answer = session.waitForAnswer(kMsgTriggerSignInResponse, requestId, deadline);
    // Parsed only when an answer arrived; an unreadable answer is reported separately as a
    // failure.
    auto response = outcome.answer ? TriggerSignInResponseMessage::fromJson(outcome.answer->payload) : std::nullopt;
    if (!outcome.answer && session.engineGone()) {
        outcome = failure(kNoEngine, kEngineEnded);
    } else if (!outcome.answer) {
        outcome = failure(kNoAnswer, "no triggerSignInResponse in time");
    } else if (!response) {
        outcome.exitCode = kAnsweredFailure;
        outcome.text = "unreadable answer";
    } else if (!response->success) {
        outcome.exitCode = kAnsweredFailure;
        outcome.text = "the engine did not start the sign-in: " + causeOf(response->error, "no cause given");
    } else if (response->alreadyLoggedIn) {
        outcome.text = "already signed in";
    } else {
        // The browser does its part; the engine tells its runtime clients when the session changed.
        std::optional<IPCMessageData> changed;
        // Keeps waiting past sessionChanged messages that are unreadable or still signed out; the
        // loop ends on a signed-in one, or with nullopt at the deadline or when the engine is
        // gone.
        while ((changed = session.waitFor(kMsgSessionChanged, deadline))) {
            // This `session` shadows the RuntimeSession only inside the loop body; the waitFor in
            // the loop head and the calls after the loop use the outer one.
            auto session = SessionChangedMessage::fromJson(changed->payload);
            if (session && session->isLoggedIn)
                break;
        }
        // changed is still set only when the loop broke on a signed-in message.
        if (changed)
            outcome.text = "signed in";
        else if (session.engineGone())
            outcome = failure(kNoEngine, kEngineEnded);
        else
            outcome = failure(kNoAnswer, "not signed in within " + std::to_string(options.timeoutSeconds) + " s");
    }
    // The session's other messages are added after whichever branch ran.
    auto others = session.others();
    outcome.others.insert(outcome.others.end(), others.begin(), others.end());
    return outcome;
}

// Written only by the signal handler and read by the waiting loops; volatile sig_atomic_t is the
// type a handler may set. It is never reset.
volatile std::sig_atomic_t stopWatching = 0;

// SIGTERM and SIGINT end the waiting commands in order.
void stopOnSignals()
{
    // Value-initialized, so no flags are set and no signals are blocked while the handler runs.
    struct sigaction stop { };
    // A captureless lambda converts to the plain function pointer that sa_handler needs.
    stop.sa_handler = [](int) { stopWatching = 1; };
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
}

// The SECONDS of a watching command.
std::optional<long> watchSeconds(const Options& options)
{
    // Needs exactly one positive number. It prints its own error, so callers only return kUsage.
    long seconds = 0;
    if (options.arguments.size() != 1 || !parseNumber(options.arguments[0], seconds)) {
        std::cerr << "engine-client: " << options.command << " needs SECONDS\n";
        return std::nullopt;
    }
    return seconds;
}

// Prints every message as it arrives (one JSON line each), for the given time or until SIGTERM
// or SIGINT, then a summary line.
int runWatch(long pid, const Options& options)
{
    std::optional<long> seconds = watchSeconds(options);
    if (!seconds)
        return kUsage;
    RuntimeSession session(pid, options.app);
    if (Outcome connected = connectRuntime(session, options); connected.exitCode != kOk) {
        std::cerr << "engine-client: " << connected.text << "\n";
        return connected.exitCode;
    }
    // Installed after connecting: a SIGTERM during the connect still ends the process with the
    // default action.
    stopOnSignals();
    // The first line names this client's senderID, so a reader can match later messages to it.
    std::cout << nlohmann::json{{"watching", session.senderID()}}.dump() << std::endl;
    const auto end = Clock::now() + std::chrono::seconds(*seconds);
    size_t shown = 0;
    // Starts at now, so the first loop pass sends a keep-alive at once; after that one is sent
    // every 20 s.
    auto nextPing = Clock::now();
    while (Clock::now() < end && !stopWatching) {
        if (Clock::now() >= nextPing) {
            session.keepAlive();
            nextPing = Clock::now() + std::chrono::seconds(20);
        }
        // Drains in slices of at most 50 ms, so the stop flag, the end time and the ping time are
        // checked often.
        session.drainUntil(std::min(end, Clock::now() + std::chrono::milliseconds(50)));
        // shown is an index into others(), so only the entries added since the last pass are
        // printed.
        for (; shown < session.others().size(); ++shown)
            std::cout << messageJson(session.others()[shown]).dump() << std::endl;
    }
    std::cout << nlohmann::json{{"watched", shown}}.dump() << std::endl;
    return kOk;
}

// Stays connected as a host application's client-service client, pinging as the bundle does,
// until SIGTERM or SIGINT or for the given time; prints one JSON line when connected and one
// when it leaves.
int runHost(long pid, const Options& options)
{
    // Same SECONDS check as watch; the handlers here are installed before connecting.
    std::optional<long> seconds = watchSeconds(options);
    if (!seconds)
        return kUsage;
    stopOnSignals();
    // The engine's pid is turned into the suffix that both the connection and the keep-alive check
    // use.
    const std::string suffix = processIdSuffix(pid);
    ClientIdentity identity{"com.tarvoline.engine-client.host",
                            makeClientIPCAddress(options.app + "_1.10.0.cs." + randomClientId(), ""),
                            options.app,
                            "1.10.0",
                            ClientType::ZelkClient,
                            false};
    EngineClientConnection connection(identity, suffix);
    // connect is tried only after openService succeeded; a failure in either step ends with
    // kNoEngine.
    ErrorCode connected = connection.openService(std::chrono::seconds(options.timeoutSeconds));
    if (connected.ok())
        connected = connection.connect();
    if (connected.failed()) {
        std::cerr << "engine-client: could not connect as a host client: " << connected.toString() << "\n";
        return kNoEngine;
    }
    EngineLocator locator;
    // Pings every 20 s; the callback asks the locator, which lives until this function returns,
    // whether the engine with this suffix still runs.
    connection.startKeepAlive(std::chrono::seconds(20), [&locator, suffix] { return locator.stillRunning(suffix); });
    std::cout << nlohmann::json{{"hosting", identity.senderID}}.dump() << std::endl;
    const auto end = Clock::now() + std::chrono::seconds(*seconds);
    // Does no work of its own and only waits until the stop flag is set or the end time passes,
    // checking every 50 ms.
    pollUntil([] {}, [&] { return stopWatching != 0; }, end, std::chrono::milliseconds(50));
    // Called after a signal and after the time limit alike, before the closing line is printed.
    connection.disconnect();
    std::cout << nlohmann::json{{"hosted", identity.senderID}}.dump() << std::endl;
    return kOk;
}

// Acts as the desktop application's shutdown dialog: waits until the engine shows a shutdown
// request, prints it (one JSON line when connected, one each time what is shown changes), then cancels it or waits
// until no process is listed and leaves, as the user who let the applications quit.
int runShutdownDialog(long pid, const Options& options)
{
    // Exactly one argument, "cancel" or "close"; any other form is a usage error.
    const bool cancel = options.arguments == std::vector<std::string>{"cancel"};
    if (!cancel && options.arguments != std::vector<std::string>{"close"}) {
        std::cerr << "engine-client: shutdown-dialog needs cancel or close\n";
        return kUsage;
    }
    stopOnSignals();
    // One deadline covers connecting and every later wait, so the close phase also ends after
    // --timeout seconds.
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
    GuiSession gui(pid);
    std::optional<IPCMessageData> connected = gui.connect(deadline);
    // The connectResponse payload is read as the full UI state; no answer or an unreadable one
    // both end with kNoEngine.
    std::optional<LicenseEngineUIState> state = connected ? LicenseEngineUIState::fromJson(connected->payload)
                                                          : std::nullopt;
    if (!state) {
        std::cerr << "engine-client: no connectResponse on the desktop application's endpoint\n";
        return kNoEngine;
    }
    // Said once connected: a request sent after this line reaches a connected desktop application.
    std::cout << nlohmann::json{{"connected", true}}.dump() << std::endl;
    // Starts from the notification state in the connectResponse, so a request that is already
    // shown needs no further message.
    std::optional<NotificationsState> shown = state->notificationsState;
    // The last request printed; show compares against it so an unchanged request is printed only
    // once.
    std::optional<ShutdownRequest> printed;
    // Waits for the next notification-state update. It gives nullopt on the deadline, on a gone
    // engine or for an unreadable payload, and each of these ends the loop that called it.
    auto nextState = [&] {
        auto message = gui.waitFor([](const IPCMessageData& m) { return m.messageType == kMsgUpdatenotificationstate; },
                                   deadline);
        return message ? NotificationsState::fromJson(message->payload) : std::nullopt;
    };
    auto show = [&](const NotificationsState& notifications) {
        // Prints only while a warning is shown and the request differs from the one printed
        // before.
        if (!notifications.shutdownWarning || printed == notifications.shutdownRequest)
            return;
        printed = notifications.shutdownRequest;
        std::cout << nlohmann::json{{"shutdownRequest", printed->title}, {"processes", printed->processes}}.dump()
                  << std::endl;
    };
    // Wait phase: reads updates until one shows a shutdown warning.
    while (shown && !shown->shutdownWarning && !stopWatching)
        shown = nextState();
    // No warning and a gone engine is reported as the engine ending; no warning otherwise is a
    // timeout.
    if ((!shown || !shown->shutdownWarning) && gui.engineGone()) {
        std::cerr << "engine-client: " << kEngineEnded << "\n";
        return kNoEngine;
    }
    if (!shown || !shown->shutdownWarning) {
        std::cerr << "engine-client: no shutdown request shown in time\n";
        return kNoAnswer;
    }
    show(*shown);
    if (cancel) {
        // Sent once with no wait for a reply; the exit code only reflects whether the send worked.
        ErrorCode sent = gui.send(kMsgShutdownForInstallationCancelled);
        std::cout << nlohmann::json{{"cancelled", sent.ok()}}.dump() << std::endl;
        gui.disconnect();
        return sent.ok() ? kOk : kNoEngine;
    }
    // Close phase: follows updates, printing each changed request, until the warning goes away or
    // its process list is empty.
    while (shown && shown->shutdownWarning && !shown->shutdownRequest.processes.empty() && !stopWatching) {
        shown = nextState();
        if (shown)
            show(*shown);
    }
    gui.disconnect();
    // Closed only if the last state read shows no warning or no process; a nullopt state means the
    // deadline passed or the engine went away.
    const bool closed = shown && (!shown->shutdownWarning || shown->shutdownRequest.processes.empty());
    std::cout << nlohmann::json{{"closed", closed}}.dump() << std::endl;
    // Not closed with a gone engine gives kNoEngine, and not closed otherwise gives kNoAnswer.
    return closed ? kOk : gui.engineGone() ? kNoEngine : kNoAnswer;
}

// ---- the desktop application's requests

// As runWatch, on the desktop application's channel: the connectResponse first, then every
// message as it arrives; a disconnect at the end.
int runWatchGui(long pid, const Options& options)
{
    std::optional<long> seconds = watchSeconds(options);
    if (!seconds)
        return kUsage;
    stopOnSignals();
    // end is fixed before connecting, so the connect time counts against SECONDS.
    const auto end = Clock::now() + std::chrono::seconds(*seconds);
    GuiSession gui(pid);
    // Waits for the connectResponse until the earlier of the watch's end and --timeout.
    std::optional<IPCMessageData> connected = gui.connect(
        std::min(end, Clock::now() + std::chrono::seconds(options.timeoutSeconds)));
    if (!connected) {
        std::cerr << "engine-client: no connectResponse on the desktop application's endpoint\n";
        return kNoEngine;
    }
    std::cout << messageJson(*connected).dump() << std::endl;
    size_t shown = 0;
    while (Clock::now() < end && !stopWatching) {
        // The predicate prints and counts every message and always returns false, so each call
        // drains messages for up to 50 ms and never ends on a match.
        gui.waitFor(
            [&](const IPCMessageData& m) {
                std::cout << messageJson(m).dump() << std::endl;
                ++shown;
                return false;
            },
            std::min(end, Clock::now() + std::chrono::milliseconds(50)));
    }
    gui.disconnect();
    std::cout << nlohmann::json{{"watched", shown}}.dump() << std::endl;
    return kOk;
}

// Handles status, signin and signout through the connectResponse and later messages; the command
// was checked in main, so anything else here is signout.
Outcome runGui(long pid, const Options& options, Clock::time_point deadline)
{
    GuiSession gui(pid);
    std::optional<IPCMessageData> connected = gui.connect(deadline);
    if (!connected)
        return failure(kNoEngine, "no connectResponse on the desktop application's endpoint");
    auto state = LicenseEngineUIState::fromJson(connected->payload);
    // The engine did answer, so an unreadable state is an answered failure rather than no engine.
    if (!state)
        return failure(kAnsweredFailure, "unreadable UI state");
    const CoreState& core = state->coreState;
    // Only LoggedInAsSingleUser counts as signed in; any other state is treated as signed out.
    const bool signedIn = core.loggedInState == LoggedInState::LoggedInAsSingleUser;
    Outcome outcome;
    // The connectResponse is the answer for status; signin and signout replace it with the message
    // that ended their wait.
    outcome.answer = connected;

    if (options.command == "status") {
        outcome.text = std::string(signedIn ? "signed in as " + userText(core.userLoginInfo) : "signed out") +
                       ", environment " + std::to_string(core.environmentType) + ", internet " +
                       (core.hasInternet ? "yes" : "no");
        return outcome;
    }
    if (options.command == "signin") {
        if (signedIn) {
            outcome.text = "already signed in as " + userText(core.userLoginInfo);
            return outcome;
        }
        // The send's result is not checked; a press that never arrives shows up as a timeout or a
        // gone engine.
        gui.send(kMsgLoginPressed);
        // The press ends in a sign-in (the UI state says so) or in "loginPressedResponse": without
        // a payload when the engine is offline, with loginPressedSuccess false when the sign-in
        // could not start or when the browser sign-in ended without tokens it could store.
        auto answer = gui.waitFor(
            [](const IPCMessageData& m) {
                // A loginPressedResponse ends the wait only when it has no object payload or
                // loginPressedSuccess is false; a missing key is read as true, so the wait goes
                // on.
                if (m.messageType == kMsgLoginPressedResponse)
                    return !m.payload.is_object() || m.payload.value(kKeyLoginPressedSuccess, true) == false;
                if (m.messageType != kMsgLoginStatusChanged)
                    return false;
                // A loginStatusChanged ends the wait only when its payload parses and says signed
                // in.
                auto s = LicenseEngineUIState::fromJson(m.payload);
                return s && s->coreState.loggedInState == LoggedInState::LoggedInAsSingleUser;
            },
            deadline);
        if (!answer && gui.engineGone())
            return failure(kNoEngine, kEngineEnded);
        if (!answer)
            return failure(kNoAnswer, "not signed in within " + std::to_string(options.timeoutSeconds) + " s");
        outcome.answer = answer;
        // A payload that is not an object is the offline answer.
        if (answer->messageType == kMsgLoginPressedResponse && !answer->payload.is_object())
            return failure(kAnsweredFailure, "no internet connection: the engine did not start the sign-in");
        if (answer->messageType == kMsgLoginPressedResponse) {
            // A browser sign-in that ended without a stored sign-in is answered by its "login"
            // command right after, in the same pass of the engine; a sign-in that never started
            // is not.
            auto ended =
                gui.waitFor([](const IPCMessageData& m) { return m.messageType == kMsgProtocolHandlerResponse; },
                            std::min(deadline, Clock::now() + std::chrono::seconds(2)));
            return failure(kAnsweredFailure,
                           ended ? "the browser sign-in failed: the engine refused the identity provider's answer "
                                   "or could not store the sign-in (its log names the cause)"
                                 : "the engine could not start the sign-in (no sign-in service or no browser)");
        }
        outcome.text = "signed in as " +
                       userText(LicenseEngineUIState::fromJson(answer->payload)->coreState.userLoginInfo);
        return outcome;
    }
    // signout
    gui.send(kMsgLogoutPressed, *BoolValueMessage::toJson(BoolValueMessage{true}));
    auto answer = gui.waitFor([](const IPCMessageData& m) { return m.messageType == kMsgLogoutResponse; }, deadline);
    if (!answer && gui.engineGone())
        return failure(kNoEngine, kEngineEnded);
    if (!answer)
        return failure(kNoAnswer, "no logoutResponse within " + std::to_string(options.timeoutSeconds) + " s");
    outcome.answer = answer;
    auto response = LogoutResponseMessage::fromJson(answer->payload);
    // Failure when the answer is unreadable, its value is false, or its UI state still shows the
    // user signed in.
    if (!response || !response->value ||
        response->uiState.coreState.loggedInState == LoggedInState::LoggedInAsSingleUser)
        return failure(kAnsweredFailure, "still signed in");
    // The state from the connectResponse decides whether the user was signed in before.
    outcome.text = signedIn ? "signed out" : "signed out (was not signed in)";
    return outcome;
}

Outcome runFreeModule(long pid, const Options& options, Clock::time_point deadline)
{
    // One or two arguments, MODULE and an optional TITLE, which defaults to "Update".
    if (options.arguments.empty() || options.arguments.size() > 2)
        return failure(kUsage, "free-module needs MODULE [TITLE]");
    RequestShutdownForInstallationMessage message;
    message.module = options.arguments[0];
    message.title = options.arguments.size() > 1 ? options.arguments[1] : "Update";
    message.shutdownZelkClients = false;
    Outcome outcome;
    ErrorCode sent;
    // The helper fills sent with the send's result and returns the answer, or nullopt when none
    // came before the deadline.
    outcome.answer = requestShutdownForInstallation(pid, *RequestShutdownForInstallationMessage::toJson(message),
                                                    deadline, sent);
    // A message too large to send is a command-line error; other send failures end up as no answer
    // below.
    if (isMessageTooLarge(sent))
        return failure(kUsage,
                       std::string("could not send ") + kMsgRequestShutdownForInstallation + ": " + sent.toString());
    if (!outcome.answer)
        return failure(kNoAnswer, "no answer on the update-helper endpoint in time");
    // Only shutdownForInstallationDone means success; any other answer fails and is named in the
    // text.
    if (outcome.answer->messageType == kMsgShutdownForInstallationDone) {
        outcome.text = "the module is free: installation may proceed";
    } else {
        outcome.exitCode = kAnsweredFailure;
        outcome.text = "the engine answered " + outcome.answer->messageType;
    }
    return outcome;
}

// Returns the engine's pid, or 0 when there is none. A given pid is checked with kill and signal
// 0, which sends nothing and only tests whether the process can be signalled.
long findEngine(const Options& options)
{
    if (options.enginePid > 0)
        return ::kill(static_cast<pid_t>(options.enginePid), 0) == 0 ? options.enginePid : 0;
    // Without --engine-pid, the locator finds the running engine's suffix and the pid is taken
    // from it.
    std::optional<std::string> suffix = EngineLocator().find();
    return suffix ? EngineLocator::pidOf(*suffix) : 0;
}

// Keeps standard output for answers and JSON lines by sending log lines to standard error.
void setUpLogging(bool verbose)
{
    // The IPC library's own lines go to the standard error stream, warnings only unless asked.
    auto logger = std::make_shared<spdlog::logger>("engine-client", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    logger->set_pattern("engine-client: [%l] %v");
    logger->set_level(verbose ? spdlog::level::info : spdlog::level::warn);
    spdlog::set_default_logger(logger);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    // Option errors print the usage text to standard error and end with kUsage before any engine
    // is looked up.
    if (!parseOptions(argc, argv, options, error)) {
        std::cerr << "engine-client: " << error << "\n" << kUsageText;
        return kUsage;
    }
    if (options.command == "help") {
        std::cout << kUsageText;
        return kOk;
    }
    // Set up only after parsing, so --verbose decides the level.
    setUpLogging(options.verbose);

    // "signin" becomes a runtime sign-in only with exactly "--runtime" as its argument.
    const bool runtimeSignIn = options.command == "signin" &&
                               options.arguments == std::vector<std::string>{"--runtime"};
    // status, signin and signout go to the desktop application's endpoint unless this is the
    // runtime sign-in.
    const bool gui = (options.command == "status" || options.command == "signin" || options.command == "signout") &&
                     !runtimeSignIn;
    // Tried for every command; error is set only when a runtime command was given bad arguments.
    std::optional<RuntimeRequest> request = runtimeRequest(options, error);
    // open-url is recognized only with exactly one argument; any other count is reported as an
    // unknown command.
    const bool openUrl = options.command == "open-url" && options.arguments.size() == 1;
    const bool known = gui || runtimeSignIn || request || openUrl || options.command == "ping" ||
                       options.command == "watch" || options.command == "watch-gui" ||
                       options.command == "free-module" || options.command == "host" ||
                       options.command == "shutdown-dialog";
    // Only the gui commands and ping have their argument count checked here; the other commands
    // check their own arguments after the engine is found.
    if (!known || (gui && !options.arguments.empty()) || (options.command == "ping" && !options.arguments.empty())) {
        // The more specific message from runtimeRequest wins when there is one.
        std::cerr << "engine-client: " << (error.empty() ? "unknown command or arguments: " + options.command : error)
                  << "\n"
                  << kUsageText;
        return kUsage;
    }

    // The pid is looked up before any command runs, so every command except help and bad command
    // lines needs a running engine.
    const long pid = findEngine(options);
    if (pid <= 0) {
        std::cerr << "engine-client: no engine is running"
                  << (options.enginePid > 0 ? " with pid " + std::to_string(options.enginePid) : std::string()) << "\n";
        return kNoEngine;
    }
    // The watching commands print their own lines and return their own codes, so no Outcome is
    // printed for them.
    if (options.command == "watch")
        return runWatch(pid, options);
    if (options.command == "host")
        return runHost(pid, options);
    if (options.command == "shutdown-dialog")
        return runShutdownDialog(pid, options);
    if (options.command == "watch-gui")
        return runWatchGui(pid, options);

    // Timing starts after the engine lookup, so the printed ms covers only the command itself; the
    // same deadline is used for all its waits.
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(options.timeoutSeconds);
    Outcome outcome;
    if (options.command == "ping") {
        // Any reply other than kMsgPingRsp counts as an answered failure, and no reply counts as
        // no answer.
        std::optional<std::string> reply = pingEngine(pid, options.timeoutSeconds * 1000);
        if (!reply)
            outcome = failure(kNoAnswer, "no reply from engine " + std::to_string(pid));
        else
            outcome.text = *reply + " from engine " + std::to_string(pid);
        if (reply && *reply != kMsgPingRsp)
            outcome.exitCode = kAnsweredFailure;
    } else if (openUrl) {
        // No answer is awaited: success only means the address was sent to the engine's endpoint.
        ErrorCode sent = sendProtocolHandlerMessage(options.arguments[0], processIdSuffix(pid));
        if (sent.failed())
            outcome = failure(kNoAnswer, "the address did not reach the engine: " + sent.toString());
        else
            outcome.text = "handed to engine " + std::to_string(pid);
    } else if (options.command == "free-module") {
        outcome = runFreeModule(pid, options, deadline);
    } else if (gui) {
        outcome = runGui(pid, options, deadline);
    } else if (runtimeSignIn) {
        outcome = runRuntimeSignIn(pid, options, deadline);
    } else {
        outcome = runRuntimeRequest(pid, options, *request, deadline);
    }
    // Measured after the command finished, including all its waits, and printed together with its
    // outcome.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    print(options, outcome, ms);
    return outcome.exitCode;
}
