#pragma once

// Archives for the MIDI remote scripts tests, made at run time: good ones with bsdtar, hostile
// ones written entry by entry.

#include "test-support/ChildProcess.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvoline::Zelk::ScriptsTest {

namespace fs = std::filesystem;

// Relative path -> content of every regular file below the root ("->target" for a link).
using Tree = std::map<std::string, std::string>;

inline std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void writeBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline Tree snapshot(const fs::path& root)
{
    Tree tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string relative = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            tree[relative] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            tree[relative] = readBytes(it->path());
    }
    return tree;
}

// A zip of the given files (relative path -> content), made by bsdtar; empty on failure.
inline std::string makeZip(const fs::path& work, const Tree& files)
{
    fs::path source = work / "zip-source";
    fs::remove_all(source);
    std::vector<std::string> arguments = {"--format", "zip",          "-cf", (work / "made.zip").string(),
                                          "-C",       source.string()};
    for (const auto& [name, content] : files) {
        writeBytes(source / name, content);
        arguments.push_back(name);
    }
    TestSupport::ChildProcess zip("/usr/bin/bsdtar", arguments);
    if (zip.wait() != 0)
        return {};
    std::string bytes = readBytes(work / "made.zip");
    fs::remove_all(source);
    fs::remove(work / "made.zip");
    return bytes;
}

inline uint32_t crc32(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

struct ZipEntry {
    std::string name;
    std::string data;
    uint32_t mode = S_IFREG | 0644;  // a symbolic link: S_IFLNK | 0777, data = its target
};

// A zip of stored (uncompressed) entries with Unix modes, written byte by byte: entries bsdtar
// would never make, such as "../x".
inline std::string writeZip(const std::vector<ZipEntry>& entries)
{
    std::string out, central;
    auto u16 = [](std::string& s, uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& s, uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const ZipEntry& entry : entries) {
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = crc32(entry.data);
        auto size = static_cast<uint32_t>(entry.data.size());
        auto nameSize = static_cast<uint32_t>(entry.name.size());
        u32(out, 0x04034b50);
        u16(out, 10);  // version needed
        u16(out, 0);  // flags
        u16(out, 0);  // stored
        u16(out, 0);  // time
        u16(out, 0x21);  // date: 1980-01-01
        u32(out, crc);
        u32(out, size);
        u32(out, size);
        u16(out, nameSize);
        u16(out, 0);
        out += entry.name + entry.data;

        u32(central, 0x02014b50);
        u16(central, (3u << 8) | 20);  // made by Unix
        u16(central, 10);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, size);
        u32(central, size);
        u16(central, nameSize);
        u16(central, 0);  // extra
        u16(central, 0);  // comment
        u16(central, 0);  // disk
        u16(central, 0);  // internal attributes
        u32(central, entry.mode << 16);
        u32(central, offset);
        central += entry.name;
    }
    auto centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<uint32_t>(entries.size()));
    u16(out, static_cast<uint32_t>(entries.size()));
    u32(out, static_cast<uint32_t>(central.size()));
    u32(out, centralOffset);
    u16(out, 0);
    return out;
}

}  // namespace Tarvoline::Zelk::ScriptsTest
