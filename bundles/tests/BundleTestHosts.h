#pragma once

// Host contexts written in C++ for the tests of the bundle shell.

#include "bundles/BundleInterfaces.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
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

// A component-object host that answers IHostContext with a tear-off: a new object at every
// query, freed at its last release. A freed tear-off's page is made inaccessible and never
// reused, so a bundle that touches a context it no longer holds a reference on faults at once
// (SIGSEGV; a report of its own under AddressSanitizer) instead of reading stale memory.
class TearOffHost : public IBaseInterface {
public:
    int32_t queryInterface(const uint8_t* id, void** out) override
    {
        if (!out)
            return kResultInvalidArgument;
        if (!sameInterfaceId(id, kHostContextId)) {
            *out = nullptr;
            return kResultNoInterface;
        }
        void* page = ::mmap(nullptr, pageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            *out = nullptr;
            return kResultNoInterface;
        }
        ++live;
        *out = static_cast<IHostContext*>(new (page) TearOff(*this));
        return kResultOk;
    }
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }

    RecordingHost records;
    // Tear-offs handed out and not yet freed.
    std::atomic<int> live{0};

private:
    static size_t pageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

    class TearOff : public IHostContext {
    public:
        explicit TearOff(TearOffHost& host) : host_(host) { }
        int32_t queryInterface(const uint8_t* id, void** out) override { return host_.queryInterface(id, out); }
        uint32_t addRef() override { return static_cast<uint32_t>(++count_); }
        uint32_t release() override
        {
            const int left = --count_;
            if (left > 0)
                return static_cast<uint32_t>(left);
            TearOffHost& host = host_;
            this->~TearOff();
            ::mprotect(this, pageSize(), PROT_NONE);
            --host.live;
            return 0;
        }
        void log(int64_t time, const char* sourceFile, int32_t line, const char* function, int32_t level,
                 const char* text) override
        {
            host_.records.log(time, sourceFile, line, function, level, text);
        }

    private:
        TearOffHost& host_;
        std::atomic<int> count_{1};
    };
};

}  // namespace Tarvoline::Zelk::BundleTests
