#include "DialLinks.h"

#include <spdlog/spdlog.h>

#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Tarvoline::Zelk {

// A dialler of this nng whose connection ends dials again, about every other time at once
// whatever its reconnect times say (its random back-off is taken as a signed number), closing
// socket or not. While a socket closes, its dialled connections are shut down and read to their
// end first (DialledConnections.cpp says why), and each end sets its dialler dialling again; a
// connection made then that is still in its handshake when the socket closes is never closed by
// this nng (the dialler's close cancels its wait for the connection, and the handshake that
// finishes meanwhile parks it where nothing reaps it): the descriptor stays open in the process
// for good, one for about a hundred closes. nng resolves the dialled path at every connect, so
// each socket dials its peer through a link of its own, and the close removes the link before
// it ends any connection: from then on its dialler finds nothing at the path and no connection
// can be in the making. The link lives in this process's own folder (mode 0700), so nobody else
// can point it elsewhere, and other sockets of the process that dial the same peer keep dialling.
namespace {

constexpr const char* kFolderPattern = "/zelk-dial-XXXXXX";
// Room for the link's name after the folder's: a number and its separator.
constexpr size_t kNameRoom = 22;

// The folders the link folder may be made in, best first: the user's runtime folder (private
// and in memory), the temporary folder, /tmp. A path that would make a link too long to be
// dialled is skipped.
std::vector<std::string> folderBases()
{
    std::vector<std::string> bases;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (const char* value = std::getenv(variable); value && value[0] == '/')
            bases.emplace_back(value);
    bases.emplace_back("/tmp");
    return bases;
}

}  // namespace

DialLinks& DialLinks::instance()
{
    static DialLinks* const links = new DialLinks();
    return *links;
}

bool DialLinks::makeFolder()
{
    for (std::string base : folderBases()) {
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        std::string pattern = base + kFolderPattern;
        if (pattern.size() + kNameRoom >= sizeof(sockaddr_un::sun_path))
            continue;
        if (::mkdtemp(pattern.data())) {
            folder_ = pattern;
            return true;
        }
    }
    return false;
}

std::optional<std::string> DialLinks::create(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (folder_.empty() && !makeFolder()) {
        if (!warned_)
            spdlog::warn("NNSocket: no folder for dial links ({}); sockets dial their peers directly",
                         std::strerror(errno));
        warned_ = true;
        return std::nullopt;
    }
    std::string link = folder_ + "/" + std::to_string(++made_);
    if (::symlink(path.c_str(), link.c_str()) != 0) {
        if (!warned_)
            spdlog::warn("NNSocket: no dial link in {} ({}); the socket dials its peer directly", folder_,
                         std::strerror(errno));
        warned_ = true;
        if (links_ == 0) {
            ::rmdir(folder_.c_str());
            folder_.clear();
        }
        return std::nullopt;
    }
    ++links_;
    return link;
}

void DialLinks::remove(const std::string& link)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ::unlink(link.c_str());
    if (links_ > 0 && --links_ == 0 && !folder_.empty()) {
        ::rmdir(folder_.c_str());
        folder_.clear();
    }
}

}  // namespace Tarvoline::Zelk
