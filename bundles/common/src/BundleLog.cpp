#include "bundles/BundleLog.h"

#include "foundation/FileSystem.h"
#include "foundation/LogRecord.h"
#include "foundation/Logging.h"
#include "foundation/PlatformServices.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace Tarvoline::Zelk {

namespace {

// Guards the registration count and the check-then-create of the logger for every object of
// the module, whatever thread registers.
std::mutex& registrationMutex()
{
    static std::mutex mutex;
    return mutex;
}

int& registrationCount()
{
    static int count = 0;
    return count;
}

std::shared_ptr<HostLogSink> hostSinkOf(spdlog::logger& logger)
{
    for (const auto& sink : logger.sinks()) {
        if (auto host = std::dynamic_pointer_cast<HostLogSink>(sink))
            return host;
    }
    return nullptr;
}

// The reference the query added stays with the caller: a host may hand out a new object at
// each query (a tear-off) and free it at its last release, so the pointer is good only while
// that reference is held.
IHostContext* queryHostContext(IBaseInterface* hostContext)
{
    if (!hostContext)
        return nullptr;
    void* found = nullptr;
    if (hostContext->queryInterface(kHostContextId.bytes, &found) != kResultOk || !found)
        return nullptr;
    return static_cast<IHostContext*>(found);
}

// Owns one reference on a host context until it is handed on.
struct HeldHostContext {
    IHostContext* context;
    ~HeldHostContext()
    {
        try {
            if (context)
                context->release();
        } catch (...) {
            // A host's exception never crosses back into it.
        }
    }
    IHostContext* handOver() { return std::exchange(context, nullptr); }
};

std::string runtimeLogFolder()
{
    return joinPath(fileSystem(), platformServices().directory(DirectoryKind::LogsBase, "Tarvoline Runtime"), "Logs");
}

std::shared_ptr<spdlog::logger> createBundleLogger(BundleLogKind kind, const std::string& logName,
                                                   const std::shared_ptr<HostLogSink>& hostSink)
{
    std::shared_ptr<spdlog::logger> logger = makeLogger(kBundleLoggerName);
    if (hostSink)
        logger->sinks().push_back(hostSink);
    // The file may be created only once the logger is the default one: a failure to create it is
    // reported through the default logger.
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::debug);
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
    if (kind == BundleLogKind::ClientService)
        addTimestampedLogFile(*logger, logName, "Clients", 10, false, "");
    else
        addTimestampedLogFile(*logger, logName, "Clients", 10, false, runtimeLogFolder());
    logger->flush_on(spdlog::level::debug);
    return logger;
}

std::shared_ptr<spdlog::logger> silentLogger()
{
    auto silent = std::make_shared<spdlog::logger>("");
    silent->set_level(spdlog::level::info);
    return silent;
}

}  // namespace

HostLogSink::HostLogSink() { set_level(spdlog::level::trace); }

int32_t HostLogSink::hostLevel(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::debug: return kHostLogDebug;
    case spdlog::level::warn: return kHostLogWarning;
    case spdlog::level::err: return kHostLogError;
    default: return kHostLogInfo;
    }
}

void HostLogSink::log(const spdlog::details::log_msg& message)
{
    // The second the record fell in, also before the epoch.
    const int64_t seconds = std::chrono::floor<std::chrono::seconds>(message.time.time_since_epoch()).count();
    const std::string text(message.payload.data(), message.payload.size());
    const bool located = !message.source.empty();
    const int32_t level = hostLevel(message.level);
    std::lock_guard<std::mutex> lock(mutex_);
    for (IHostContext* listener : listeners_) {
        listener->log(seconds, located ? message.source.filename : nullptr, located ? message.source.line : 0,
                      located ? message.source.funcname : nullptr, level, text.c_str());
    }
}

void HostLogSink::addListener(IHostContext* listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void HostLogSink::removeListener(IHostContext* listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = std::find(listeners_.begin(), listeners_.end(), listener);
    if (found != listeners_.end())
        listeners_.erase(found);
}

std::vector<IHostContext*> HostLogSink::listeners() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return listeners_;
}

BundleLogRegistration registerBundleLog(BundleLogKind kind, IBaseInterface* hostContext, const std::string& logName)
{
    std::lock_guard<std::mutex> lock(registrationMutex());
    // Counted once everything else is done: a host or an allocation that throws leaves no
    // registration behind, and the reference on the listener goes with it.
    HeldHostContext listener{kind == BundleLogKind::ClientService ? queryHostContext(hostContext) : nullptr};
    if (std::shared_ptr<spdlog::logger> logger = spdlog::get(kBundleLoggerName)) {
        if (listener.context) {
            if (auto sink = hostSinkOf(*logger))
                sink->addListener(listener.context);
        }
    } else {
        std::shared_ptr<HostLogSink> hostSink;
        if (kind == BundleLogKind::ClientService) {
            hostSink = std::make_shared<HostLogSink>();
            hostSink->addListener(listener.context);
        }
        createBundleLogger(kind, logName, hostSink);
    }
    BundleLogRegistration registration;
    registration.registered = true;
    registration.listener = listener.handOver();
    ++registrationCount();
    return registration;
}

void unregisterBundleLog(BundleLogRegistration& registration)
{
    // Released last, outside the lock: the host may free its context there, or do anything else.
    HeldHostContext listener{nullptr};
    std::shared_ptr<spdlog::logger> logger;
    std::lock_guard<std::mutex> lock(registrationMutex());
    if (!registration.registered)
        return;
    registration.registered = false;
    listener.context = std::exchange(registration.listener, nullptr);
    logger = spdlog::get(kBundleLoggerName);
    if (!logger)
        return;
    // Once removed, no record reaches the listener: the sink calls it under the same mutex.
    if (listener.context) {
        if (auto sink = hostSinkOf(*logger))
            sink->removeListener(listener.context);
    }
    if (--registrationCount() > 0)
        return;
    registrationCount() = 0;
    logger->flush();
    spdlog::set_default_logger(silentLogger());
    spdlog::drop(kBundleLoggerName);
    // The last share of the logger goes with this function, closing its file.
}

int bundleLogRegistrationCount()
{
    std::lock_guard<std::mutex> lock(registrationMutex());
    return registrationCount();
}

void logErrorText(const ErrorCode& error) { logRecord(spdlog::level::err, "{}", error); }

void silenceDefaultLogger()
{
    std::lock_guard<std::mutex> lock(registrationMutex());
    if (!spdlog::get(kBundleLoggerName))
        spdlog::set_default_logger(silentLogger());
}

}  // namespace Tarvoline::Zelk
