#pragma once

#include "bundles/BundleInterfaces.h"
#include "foundation/ErrorCode.h"

#include <spdlog/sinks/sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvoline::Zelk {

// The name of the logger all bundle objects of a process share.
inline constexpr char kBundleLoggerName[] = "client";

// Hands every record to the host contexts listening, in the order they were added, under one
// mutex, so a host's log is never entered twice at once by this bundle, and a listener once
// removed is never called again. The sink holds no reference itself: whoever adds a listener
// holds one until after removing it (registerBundleLog and unregisterBundleLog do).
class HostLogSink : public spdlog::sinks::sink {
public:
    HostLogSink();

    void log(const spdlog::details::log_msg& message) override;
    void flush() override { }
    void set_pattern(const std::string&) override { }
    void set_formatter(std::unique_ptr<spdlog::formatter>) override { }

    void addListener(IHostContext* listener);
    void removeListener(IHostContext* listener);
    std::vector<IHostContext*> listeners() const;

    // trace 1, debug 0, info 1, warn 2, err 3, critical 1, off 1.
    static int32_t hostLevel(spdlog::level::level_enum level);

private:
    mutable std::mutex mutex_;
    std::vector<IHostContext*> listeners_;
};

enum class BundleLogKind {
    // Records go to the host contexts and to a per-run file in "Logs/Clients".
    ClientService,
    // Records go to a per-run file in the runtime's own "Logs" folder only.
    Runtime,
};

// What one bundle object registered: exactly the listener it added (or none), so it removes
// that one and no other. The registration holds the reference that the query for the
// listener added, until unregisterBundleLog releases it: a host may hand out a new context at
// each query and free it at its last release.
struct BundleLogRegistration {
    bool registered = false;
    IHostContext* listener = nullptr;
};

// Registers one bundle object with the process's "client" logger. The first registration
// creates the logger (level info, every record written through) with its per-run file
// "<logName>_<start time>_<pid>.txt" and makes it the default logger; later ones only add their
// host as a listener. The host context is asked for IHostContext once, here (ClientService only).
// The logger escapes the control characters of every message (makeLogger).
BundleLogRegistration registerBundleLog(BundleLogKind kind, IBaseInterface* hostContext, const std::string& logName);

// Undoes one registration: removes its listener, then releases it (outside any lock of the
// bundle); the last one flushes and closes the file, drops the logger and
// leaves a logger without sinks as the default, so a late record goes nowhere instead of
// reaching a logger that is gone. Nothing for a registration that was not made.
void unregisterBundleLog(BundleLogRegistration& registration);

// Registrations not yet undone.
int bundleLogRegistrationCount();

// Writes the error's text form at error level through the default logger, its detail on a line
// of its own (logRecord).
void logErrorText(const ErrorCode& error);

// Makes a logger without sinks the default one unless a bundle logger is registered: no record
// of a bundle ever reaches the host's stdout.
void silenceDefaultLogger();

}  // namespace Tarvoline::Zelk
