/*
 * Receives an archive into a hidden temporary file beside its target while hashing every byte with
 * SHA-256, then renames the file into place. The call order is open(), any number of write()
 * calls, then sha256Hex() and takeOver(). The first failure is kept in error_: later writes are
 * refused, and takeOver() returns that failure. discard(), which the destructor also calls, closes
 * the file and removes the temporary file if it was not taken over.
 */
#include "runtime-services/ArchiveReceiver.h"

#include "foundation/FileSystem.h"

#include "foundation/CryptoLibrary.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvoline::Zelk {

namespace {

const char kPartSuffix[] = ".part-";

// Example: "a/b.zip" gives "a" and "b.zip", "/b.zip" gives "/" and "b.zip", and a bare "b.zip"
// gives "." and "b.zip".
void splitPath(const std::string& path, std::string& folder, std::string& name)
{
    size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Regular files named prefix + six characters, as mkstemp makes them.
void removeLeftovers(const std::string& folder, const std::string& prefix)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    int dirFd = ::dirfd(dir);
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // The length check keeps only names whose part after the prefix is exactly six characters
        // long.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        struct stat info { };
        // Links and folders are left alone; lstat-like checking keeps a link from sending the
        // unlink elsewhere.
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

// Made by the first open(): a receiver that never receives loads no crypto library.
struct ArchiveReceiver::Digest {
    const CryptoLibrary* crypto = nullptr;
    EVP_MD_CTX* context = nullptr;
    ~Digest()
    {
        if (context)
            crypto->md_ctx_free(context);
    }
};

ArchiveReceiver::ArchiveReceiver() : digest_(std::make_unique<Digest>()) { }

ArchiveReceiver::~ArchiveReceiver() { discard(); }

void ArchiveReceiver::discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

ErrorCode ArchiveReceiver::open(const std::string& archivePath)
{
    archivePath_ = archivePath;
    std::string folder;
    std::string name;
    splitPath(archivePath, folder, name);
    if (ErrorCode created = fileSystem().createDirectories(folder); created.failed())
        return error_ = created;
    // The leading dot hides the file, and removing files with this prefix clears what an
    // interrupted earlier receive of the same archive left.
    const std::string prefix = "." + name + kPartSuffix;
    removeLeftovers(folder, prefix);
    std::string path = folder + "/" + prefix + "XXXXXX";
    int fd = ::mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0)
        return error_ = makeSystemFailure("cannot create " + path, errno);
    fd_ = fd;
    temporary_ = path;
    // The digest context is created once and reused; the init below restarts the hash at each
    // open.
    if (!digest_->context && (digest_->crypto = cryptoLibrary()))
        digest_->context = digest_->crypto->md_ctx_new();
    if (!digest_->context || digest_->crypto->digest_init_ex(digest_->context, digest_->crypto->sha256(), nullptr) != 1)
        return error_ = makeZelkError(ZelkErrorCode::GeneralFailure, "SHA-256 not available", "");
    return {};
}

bool ArchiveReceiver::write(const uint8_t* data, size_t size)
{
    if (fd_ < 0 || error_.failed())
        return false;
    // The bytes are hashed before they are written, so the hash follows the data handed in.
    if (digest_->crypto->digest_update(digest_->context, data, size) != 1) {
        error_ = makeZelkError(ZelkErrorCode::GeneralFailure, "SHA-256 update failed", "");
        return false;
    }
    size_t left = size;
    // Loops over short writes and retries after EINTR until every byte is on the file.
    while (left > 0) {
        ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error_ = makeSystemFailure("cannot write " + temporary_, errno);
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    size_ += size;
    return true;
}

std::string ArchiveReceiver::sha256Hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Returns an empty string when no digest was started or finalizing fails.
    if (!digest_->context || digest_->crypto->digest_final_ex(digest_->context, digest, &length) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    // Each byte becomes two lowercase hex digits, high half first: 0xA5 gives "a5", so a 32-byte
    // digest gives 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

ErrorCode ArchiveReceiver::takeOver()
{
    if (error_.failed())
        return error_;
    int fd = fd_;
    // fd_ is cleared before closing, so discard() never closes the descriptor a second time.
    fd_ = -1;
    // A close failure is reported as a write failure, since buffered writes can fail only at
    // close.
    if (fd >= 0 && ::close(fd) != 0)
        return error_ = makeSystemFailure("cannot write " + temporary_, errno);
    if (::rename(temporary_.c_str(), archivePath_.c_str()) != 0)
        return error_ = makeSystemFailure("cannot rename " + temporary_ + " to " + archivePath_, errno);
    // Cleared so that discard() no longer unlinks the name; after a failed rename it stays set,
    // and the temporary file is removed later.
    temporary_.clear();
    return {};
}

}  // namespace Tarvoline::Zelk
