// Child process of the file-system tests.
//   file_writer rewrite <target> <first.json> <second.json>
//     reads both documents, writes "r" on stdout, then rewrites the target with them in turn
//     until it is killed.
//   file_writer limited <writeJson|writeFile|writeTextFile> <target> <limit> <size>
//     writes <size> bytes to the target with the file size limited to <limit> bytes (SIGXFSZ
//     ignored) and prints "<category> <value>" of the result.
#include "foundation/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace Tarvoline::Zelk;

namespace {

int rewrite(const std::string& target, const std::string& firstPath, const std::string& secondPath)
{
    FileSystem& fs = fileSystem();
    nlohmann::json documents[2];
    if (fs.readJson(firstPath, documents[0]).failed() || fs.readJson(secondPath, documents[1]).failed())
        return 2;
    if (::write(STDOUT_FILENO, "r", 1) != 1)
        return 2;
    for (unsigned long round = 0;; ++round) {
        ErrorCode result = fs.writeJson(documents[round % 2], target);
        if (result.failed()) {
            std::fprintf(stderr, "%s\n", result.toString().c_str());
            return 3;
        }
    }
}

int limited(const std::string& operation, const std::string& target, long limit, size_t size)
{
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit bound { };
    bound.rlim_cur = bound.rlim_max = static_cast<rlim_t>(limit);
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0)
        return 2;
    FileSystem& fs = fileSystem();
    ErrorCode result;
    if (operation == "writeJson")
        result = fs.writeJson(nlohmann::json(std::string(size, 'x')), target);
    else if (operation == "writeFile")
        result = fs.writeFile(target, std::vector<uint8_t>(size, 'x'));
    else if (operation == "writeTextFile")
        result = fs.writeTextFile(target, std::string(size, 'x'));
    else
        return 2;
    std::printf("%s %d\n", result.code.category().name(), result.value());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "rewrite" && argc == 5)
        return rewrite(argv[2], argv[3], argv[4]);
    if (mode == "limited" && argc == 6)
        return limited(argv[2], argv[3], std::atol(argv[4]), std::strtoul(argv[5], nullptr, 10));
    std::fprintf(stderr, "usage: file_writer rewrite|limited ...\n");
    return 2;
}
