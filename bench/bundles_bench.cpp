// The client-service bundle as a host sees it, each figure beside a reference measured in the
// same run:
//   - CreateZelkClientService (engine running; create, terminate, release) beside a "ping"
//     round trip to the same engine from a short-lived request socket (engine-client's sessions);
//   - one record through the bundle's log (host sink and a file flushed at every record) beside
//     a plain spdlog file logger flushing every record.
// The bundle is loaded with dlopen and called through the public header only.

#include "BenchPaths.h"

#include "BundleBenchHost.h"
#include "EngineProcess.h"
#include "bundles/BundleInterfaces.h"
#include "bundles/BundleLog.h"
#include "EngineSessions.h"

#include <boost/filesystem.hpp>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <dlfcn.h>

#include <cstdio>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::TestSupport;
using Tarvoline::Zelk::Bench::BenchClientInfo;
using Tarvoline::Zelk::Bench::percentile;
using namespace std::chrono_literals;

namespace {

// Twenty timed creations; the loop makes one more and drops it.
constexpr int kCreates = 20;
constexpr int kRecords = 2000;

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A host that answers only the host-context and base interface ids. Its reference counts are
// no-ops because it lives on the stack. It sums the logged text's length instead of writing it, so
// the host sink adds little to the measured record.
class QuietHost : public IHostContext {
public:
    int32_t queryInterface(const uint8_t* id, void** out) override
    {
        if (!out)
            return kResultInvalidArgument;
        // Any other id clears `*out` and returns `kResultNoInterface`.
        if (!sameInterfaceId(id, kHostContextId) && !sameInterfaceId(id, kBaseInterfaceId)) {
            *out = nullptr;
            return kResultNoInterface;
        }
        *out = this;
        return kResultOk;
    }
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }
    void log(int64_t, const char*, int32_t, const char*, int32_t, const char* text) override
    {
        bytes += std::strlen(text);
    }
    size_t bytes = 0;
};

// Prints p50 and p95 of both series, and the ratio of the p50s. For example, 2.0 ms against 0.5 ms
// gives 4.0. The ratio is 0 when the reference p50 is 0, as with no answered pings.
void report(const char* figure, const std::vector<double>& measured, const std::vector<double>& reference)
{
    const double p50 = percentile(measured, 0.5), p95 = percentile(measured, 0.95);
    const double r50 = percentile(reference, 0.5), r95 = percentile(reference, 0.95);
    std::printf("%s: p50 %.3f ms, p95 %.3f ms; reference p50 %.3f ms, p95 %.3f ms; ratio p50 %.1f\n", figure, p50, p95,
                r50, r95, r50 > 0 ? p50 / r50 : 0.0);
}

void benchCreate()
{
    TestEnvironment env;
    spdlog::set_level(spdlog::level::warn);
    boost::filesystem::create_directories(engineAppFolder(env));
    // The `nointernet` marker is written into the engine's app folder before the engine starts, as
    // in the engine start benchmark.
    writeFileText(engineAppFolder(env) + "/nointernet", "");
    EngineProcess engine(env);
    if (!engine.waitUntilRunning()) {
        std::printf("engine did not start\n");
        return;
    }
    const std::string bundle = Bench::buildDir() + "/lib/ZelkClientService.so";
    // `RTLD_NOW` resolves every symbol at load, so a missing dependency fails here rather than on
    // a later call. `RTLD_LOCAL` keeps the bundle's symbols out of the global namespace.
    void* handle = ::dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto create = handle ? reinterpret_cast<CreateZelkClientServiceFunction>(
                               ::dlsym(handle, kCreateZelkClientServiceSymbol))
                         : nullptr;
    // A null `create` covers both a failed `dlopen` and a failed `dlsym`; `dlerror` describes
    // whichever happened last.
    if (!create) {
        std::printf("cannot load %s: %s\n", bundle.c_str(), ::dlerror());
        return;
    }
    QuietHost host;
    BenchClientInfo info;
    std::vector<double> creates, pings;
    for (int i = 0; i < kCreates + 1; ++i) {
        auto start = std::chrono::steady_clock::now();
        // Only the creation itself is timed; terminate and release happen after `took` is taken.
        IZelkClientService* service = create(&host, &info);
        const double took = millisecondsSince(start);
        if (!service) {
            std::printf("no object\n");
            return;
        }
        service->terminate();
        service->release();
        if (i > 0)  // the first one starts nng's threads
            creates.push_back(took);
        start = std::chrono::steady_clock::now();
        // A ping counts only when the answer is exactly `pingRsp`, so `pings` can end up shorter
        // than `creates`.
        if (EngineClient::pingEngine(engine.pid(), 5000) == std::optional<std::string>("pingRsp"))
            pings.push_back(millisecondsSince(start));
    }
    report("CreateZelkClientService (engine running) vs ping round trip", creates, pings);
    // The engine gets SIGTERM and up to 20 s to exit.
    engine.signal(SIGTERM);
    engine.waitExit(20s);
}

void benchRecord()
{
    TestEnvironment env;
    QuietHost host;
    // Only the `spdlog::info` calls made between this registration and `unregisterBundleLog` are
    // timed, so the figure covers whatever the registration installed.
    BundleLogRegistration registration = registerBundleLog(BundleLogKind::ClientService, &host, "BenchHost1.0");
    std::vector<double> bundled, plain;
    for (int i = 0; i < kRecords; ++i) {
        const auto start = std::chrono::steady_clock::now();
        spdlog::info("record {} of the bench", i);
        bundled.push_back(millisecondsSince(start));
    }
    unregisterBundleLog(registration);

    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(env.home() + "/plain.txt");
    spdlog::logger logger("plain", file);
    logger.set_pattern("[%Y-%m-%d %T %z] [%l] %v");
    // Flushing on info flushes every record here, matching the bundle's file that is flushed at
    // each record.
    logger.flush_on(spdlog::level::info);
    for (int i = 0; i < kRecords; ++i) {
        const auto start = std::chrono::steady_clock::now();
        logger.info("record {} of the bench", i);
        plain.push_back(millisecondsSince(start));
    }
    report("one record through the bundle (host sink + flushed file) vs plain flushed file logger", bundled, plain);
}

}  // namespace

// Runs the two measurements one after the other and prints their results with `printf`, without
// the benchmark library.
int main()
{
    benchCreate();
    benchRecord();
    return 0;
}
