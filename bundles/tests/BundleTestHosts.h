#pragma once

// Host contexts written in C++ for the tests of the bundle shell.

#include "bundles/BundleInterfaces.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvoline::Zelk::BundleTests {

struct HostRecord {
    int32_t level;
    std::string text;
    bool located;
    int64_t time;
    std::string file;
    int32_t line;
    std::string function;
    std::thread::id thread;
};

// Answers IHostContext with itself and keeps every record; with handOutCopies every query
// answers another object (a host that does not keep its listener identity).
class RecordingHost : public IHostContext {
public:
    int32_t queryInterface(const uint8_t* id, void** out) override
    {
        if (!out)
            return kResultInvalidArgument;
        if (refuse || !(sameInterfaceId(id, kHostContextId) || sameInterfaceId(id, kBaseInterfaceId))) {
            *out = nullptr;
            return kResultNoInterface;
        }
        ++queries;
        *out = static_cast<IHostContext*>(this);
        addRef();
        return kResultOk;
    }
    uint32_t addRef() override { return static_cast<uint32_t>(++references); }
    uint32_t release() override { return static_cast<uint32_t>(--references); }
    void log(int64_t time, const char* sourceFile, int32_t line, const char* function, int32_t level,
             const char* text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({level, text, sourceFile != nullptr, time, sourceFile ? sourceFile : "", line,
                           function ? function : "<null>", std::this_thread::get_id()});
    }

    std::vector<HostRecord> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }
    bool saw(const std::string& text)
    {
        for (const HostRecord& record : taken())
            if (record.text == text)
                return true;
        return false;
    }

    bool refuse = false;
    int queries = 0;
    int references = 0;

private:
    std::mutex mutex;
    std::vector<HostRecord> records;
};

}  // namespace Tarvoline::Zelk::BundleTests
