/*
 * Redacts bearer tokens, JWTs and the values of OAuth token keys from text arriving in pieces,
 * replacing each secret with "REDACTED". feed joins the kept tail carry_ with the new piece, and
 * process scans it, dispatching on the first letter to one matcher per form. A matcher that cannot
 * decide before the piece ends makes process keep the rest in carry_. A secret reaching the end of
 * a piece sets skip_, so the next piece drops its continuation. finish must come last to flush
 * carry_ as final.
 */
#include "foundation/SecretScrubber.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace Tarvoline::Zelk {

namespace {

using Skip = SecretScrubber::Skip;

const char* const replacement = "REDACTED";
// Bounds how far matchKey looks past a key for its separator and value, so a key followed by
// endless blanks is not carried forever.
const std::size_t keyLookAhead = 4096;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isBase64Url(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Ends the value of a JSON member or a form field.
bool endsValue(char c)
{
    return isBlank(c) || c == '"' || c == '\\' || c == '&' || c == ',' || c == '}' || c == ']' || c == ';' || c == '\'';
}

// Which bytes continue a secret cut off by a piece boundary. process drops these at the start of
// the next piece.
bool inRun(Skip skip, char c)
{
    switch (skip) {
    case Skip::NonBlank: return !isBlank(c);
    case Skip::Base64Url: return isBase64Url(c);
    case Skip::JwtRun: return isBase64Url(c) || c == '.';
    case Skip::Value: return !endsValue(c);
    case Skip::None: break;
    }
    return false;
}

// A matcher's verdict at one position. NeedMore asks for more input before deciding. Found gives
// the secret's span, or with runsToEnd a start plus the Skip rule for the next piece.
struct Match {
    enum Kind { None, NeedMore, Found } kind = None;
    std::size_t secretBegin = 0;  // text before it is kept
    std::size_t secretEnd = 0;
    bool runsToEnd = false;  // the secret goes on in the next piece
    Skip skip = Skip::None;
};

Match none() { return Match{}; }

Match needMore()
{
    Match m;
    m.kind = Match::NeedMore;
    return m;
}

Match found(std::size_t begin, std::size_t end)
{
    Match m;
    m.kind = Match::Found;
    m.secretBegin = begin;
    m.secretEnd = end;
    return m;
}

Match foundToEnd(std::size_t begin, Skip skip)
{
    Match m;
    m.kind = Match::Found;
    m.secretBegin = begin;
    m.runsToEnd = true;
    m.skip = skip;
    return m;
}

// 0: no match, 1: matches, -1: the buffer ends inside the word.
int matchWord(const std::string& b, std::size_t i, const char* word, bool ignoreCase)
{
    const std::size_t length = std::strlen(word);
    for (std::size_t k = 0; k < length; ++k) {
        // Running out of buffer before the word is decided gives -1, so callers can ask for more
        // input instead of missing a split word.
        if (i + k >= b.size())
            return -1;
        char c = b[i + k];
        if (ignoreCase && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k])
            return 0;
    }
    return 1;
}

// The run after "Bearer ".
Match matchBearer(const std::string& b, std::size_t i, bool final)
{
    const int word = matchWord(b, i, "bearer ", true);
    // In the final piece a cut-off word can never complete, so it is no match.
    if (word == 0 || (word < 0 && final))
        return none();
    if (word < 0)
        return needMore();
    const std::size_t begin = i + 7;
    std::size_t j = begin;
    while (j < b.size() && !isBlank(b[j]))
        ++j;
    // Mid-stream, a token touching the end is redacted now and its rest skipped next time. A bare
    // "Bearer " waits for its token. For example, "Bearer abc def" redacts "abc" and keeps " def".
    if (j == b.size() && !final)
        return j == begin ? needMore() : foundToEnd(begin, Skip::NonBlank);
    return j == begin ? none() : found(begin, j);
}

// "eyJ" + base64url "." base64url "." base64url. jwtFreeUntil: no JWT can start before it.
Match matchJwt(const std::string& b, std::size_t i, bool final, std::size_t& jwtFreeUntil)
{
    const int word = matchWord(b, i, "eyJ", false);
    if (word == 0 || (word < 0 && final))
        return none();
    if (word < 0)
        return needMore();
    std::size_t j = i + 3;
    int dots = 0;
    while (j < b.size()) {
        if (isBase64Url(b[j]))
            ++j;
        else if (b[j] == '.' && dots < 2) {
            ++dots;
            ++j;
        } else
            break;
    }
    // Two dots already seen make it a JWT even if it continues. Before that, a run reaching
    // lookAheadLimit is also redacted so carry_ stays bounded; otherwise the start is carried.
    if (j == b.size() && !final) {
        if (dots == 2)
            return foundToEnd(i, Skip::Base64Url);
        if (j - i >= SecretScrubber::lookAheadLimit)
            return foundToEnd(i, Skip::JwtRun);
        return needMore();
    }
    // At a non-base64url byte or at the final end, fewer than two dots means no JWT: "eyJabc.def "
    // is kept.
    if (dots == 2)
        return found(i, j);
    // A later start inside this run sees no more dots.
    jwtFreeUntil = j;
    return none();
}

// access_token, refresh_token, id_token, code_verifier as "key": "value", key=value (also
// with escaped quotes inside a logged JSON text).
Match matchKey(const std::string& b, std::size_t i, bool final)
{
    static const char* const keys[] = {"access_token", "refresh_token", "id_token", "code_verifier"};
    const std::size_t n = b.size();
    for (const char* key : keys) {
        const int word = matchWord(b, i, key, false);
        if (word == 0)
            continue;
        if (word < 0)
            return final ? none() : needMore();
        std::size_t j = i + std::strlen(key);
        auto atEnd = [&] { return j >= n || j - i > keyLookAhead; };
        auto undecided = [&] { return j >= n && !final && j - i <= keyLookAhead ? needMore() : none(); };
        auto skipQuote = [&] {
            if (j < n && b[j] == '\\' && j + 1 < n && b[j + 1] == '"')
                j += 2;
            else if (j < n && b[j] == '"')
                ++j;
        };
        auto skipBlanks = [&] {
            while (j < n && j - i <= keyLookAhead && (b[j] == ' ' || b[j] == '\t'))
                ++j;
        };
        // A lone backslash at the end may begin an escaped quote.
        if (j + 1 == n && b[j] == '\\' && !final)
            return needMore();
        // First skips the key's closing quote, plain or escaped, such as the quote after
        // access_token in "access_token": "x".
        skipQuote();
        skipBlanks();
        if (atEnd())
            return undecided();
        const char separator = b[j];
        if (separator != ':' && separator != '=')
            return none();
        ++j;
        skipBlanks();
        if (atEnd())
            return undecided();
        if (j + 1 == n && b[j] == '\\' && !final)
            return needMore();
        const std::size_t beforeQuote = j;
        skipQuote();
        // With ':' the value must be quoted, so "access_token": null is kept. With '=', an
        // unquoted value is redacted: access_token=xyz&scope=a redacts up to '&'.
        if (separator == ':' && j == beforeQuote)
            return none();  // not a string value
        const std::size_t begin = j;
        while (j < n && !endsValue(b[j]))
            ++j;
        if (j == n && !final)
            return j == begin ? needMore() : foundToEnd(begin, Skip::Value);
        return j == begin ? none() : found(begin, j);
    }
    return none();
}

}  // namespace

void SecretScrubber::feed(const char* data, std::size_t size, std::string& out)
{
    std::string buffer;
    // Joining carry_ with the new piece lets a match split across pieces be seen whole.
    buffer.reserve(carry_.size() + size);
    buffer.append(carry_);
    buffer.append(data, size);
    carry_.clear();
    process(buffer, false, out);
}

void SecretScrubber::finish(std::string& out)
{
    std::string buffer;
    buffer.swap(carry_);
    process(buffer, true, out);
    // skip_ is reset so the scrubber can start a new stream; redacted_ stays set.
    skip_ = Skip::None;
}

void SecretScrubber::process(const std::string& b, bool final, std::string& out)
{
    const std::size_t n = b.size();
    std::size_t i = 0;
    if (skip_ != Skip::None) {
        while (i < n && inRun(skip_, b[i]))
            ++i;
        // A whole piece that continues the secret is dropped, as its start was already replaced.
        if (i == n && !final)
            return;
        skip_ = Skip::None;
    }
    std::size_t emitted = i;
    // jwtFreeUntil lives for one call only, because it is an offset into this buffer.
    std::size_t jwtFreeUntil = 0;
    while (i < n) {
        Match m;
        switch (b[i]) {
        case 'B':
        case 'b': m = matchBearer(b, i, final); break;
        case 'e':
            if (i >= jwtFreeUntil)
                m = matchJwt(b, i, final, jwtFreeUntil);
            break;
        case 'a':
        case 'r':
        case 'i':
        case 'c': m = matchKey(b, i, final); break;
        default: break;
        }
        if (m.kind == Match::None) {
            ++i;
            continue;
        }
        if (m.kind == Match::NeedMore) {
            out.append(b, emitted, i - emitted);
            // Everything from the undecided start is kept for the next feed, and nothing after it
            // is emitted yet.
            carry_.assign(b, i, std::string::npos);
            return;
        }
        out.append(b, emitted, m.secretBegin - emitted);
        out += replacement;
        redacted_ = true;
        // The secret reaches the end of the buffer, so the rest is dropped, and skip_ tells the
        // next call which bytes still belong to it.
        if (m.runsToEnd) {
            skip_ = m.skip;
            return;
        }
        i = emitted = m.secretEnd;
    }
    out.append(b, emitted, n - emitted);
}

std::string scrubSecrets(const std::string& text)
{
    SecretScrubber scrubber;
    std::string out;
    scrubber.feed(text.data(), text.size(), out);
    scrubber.finish(out);
    return out;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

ErrorCode scrubSecretsInFile(const std::string& path, const FileSystem& fs)
{
    std::unique_ptr<std::FILE, FileCloser> input(std::fopen(path.c_str(), "rb"));
    if (!input)
        return makeGenericError(errno, path, "Opening the file to scrub");
    std::string tempPath = path + ".scrub-XXXXXX";
    const int fd = ::mkstemp(tempPath.data());
    if (fd < 0)
        return makeGenericError(errno, path, "Creating the scrubbed copy");
    SecretScrubber scrubber;
    // A read shorter than the chunk means end of file or an error, and makes that pass the last.
    std::string chunk(SecretScrubber::lookAheadLimit, '\0');
    std::string out;
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), input.get());
        out.clear();
        if (got > 0)
            scrubber.feed(chunk.data(), got, out);
        if (got < chunk.size()) {
            ok = !std::ferror(input.get());
            // finish runs in the same pass as the last piece, so its flushed tail is written with
            // it.
            scrubber.finish(out);
        }
        if (!writeAll(fd, out))
            ok = false;
        if (!ok || got < chunk.size())
            break;
    }
    const int savedErrno = errno;
    if (ok && ::fsync(fd) != 0)
        ok = false;
    ::close(fd);
    if (!ok) {
        fs.remove(tempPath);
        return makeGenericError(savedErrno ? savedErrno : EIO, path, "Scrubbing the file");
    }
    // When nothing was redacted, the original file is left untouched and the copy removed.
    if (!scrubber.redacted()) {
        fs.remove(tempPath);
        return ErrorCode();
    }
    // The scrubbed copy replaces the original by renaming onto its path, and the rename's result
    // is returned.
    return fs.rename(tempPath, path);
}

}  // namespace Tarvoline::Zelk
