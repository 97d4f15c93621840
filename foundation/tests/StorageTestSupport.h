#pragma once

#include "foundation/FileSystem.h"
#include "foundation/SecretStore.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace Tarvoline::Zelk::StorageTest {

// A SecretStore in memory; failNext* make the next call fail with the given status.
class MemorySecretStore : public SecretStore {
public:
    void initialise() override { }
    void shutdown() override { }
    ErrorCode store(const std::string& name, const std::string& value) override
    {
        if (beforeStore)
            beforeStore();
        if (failStores)
            return ErrorCode(makeKeychainStatus(KeychainStatus::NoSecretService), {}, "no service");
        items[name] = value;
        return {};
    }
    ErrorCode load(const std::string& name, std::optional<std::string>& value) override
    {
        auto it = items.find(name);
        if (it == items.end())
            return ErrorCode(makeKeychainStatus(KeychainStatus::ItemNotFound), {}, {});
        value = it->second;
        return {};
    }
    ErrorCode remove(const std::string& name) override
    {
        if (items.erase(name) == 0)
            return ErrorCode(makeKeychainStatus(KeychainStatus::ItemNotFound), {}, {});
        return {};
    }

    std::map<std::string, std::string> items;
    bool failStores = false;
    std::function<void()> beforeStore;  // runs at the start of every store
};

// The real file system on a disk that is full below one folder: while `fullBelow` is set, every
// folder made and every file written at or below it fails with ENOSPC and changes nothing.
// Reading and removing still work, as they do on a full disk.
class FullDiskFileSystem : public FileSystem {
public:
    std::string fullBelow;  // empty: there is room

    ErrorCode createDirectories(const std::string& path) const override
    {
        return full(path) ? noSpace() : FileSystem::createDirectories(path);
    }
    ErrorCode writeFile(const std::string& path, const std::vector<uint8_t>& bytes) const override
    {
        return full(path) ? noSpace() : FileSystem::writeFile(path, bytes);
    }
    ErrorCode writeTextFile(const std::string& path, const std::string& text) const override
    {
        return full(path) ? noSpace() : FileSystem::writeTextFile(path, text);
    }
    ErrorCode writeJson(const nlohmann::json& value, const std::string& path) const override
    {
        return full(path) ? noSpace() : FileSystem::writeJson(value, path);
    }

private:
    bool full(const std::string& path) const
    {
        return !fullBelow.empty() && path.compare(0, fullBelow.size(), fullBelow) == 0 &&
               (path.size() == fullBelow.size() || path[fullBelow.size()] == '/');
    }
    static ErrorCode noSpace() { return makeGenericError(ENOSPC); }
};

// Collects what the default logger writes while it lives.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)), previous_(spdlog::default_logger())
    {
        sink_->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }

    std::string text() const { return stream_.str(); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    // How many lines hold the text.
    int count(const std::string& part) const
    {
        std::istringstream lines(text());
        int found = 0;
        for (std::string line; std::getline(lines, line);)
            found += line.find(part) != std::string::npos ? 1 : 0;
        return found;
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace Tarvoline::Zelk::StorageTest
