/*
 * Provides the random values and query strings for the OAuth sign-in. Random text and integers
 * come from getrandom with rejection sampling, so each outcome is equally likely. Redirect URIs
 * are scanned for key=value pairs, and authorization requests become a query appended to an
 * endpoint address.
 */
#include "backend/OAuthParameters.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace Tarvoline::Zelk {

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr unsigned kAlphabetSize = 62;

// Loops until all bytes are filled, because getrandom may return fewer than asked or fail with
// EINTR; any other failure throws.
void fillRandom(unsigned char* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::getrandom(bytes + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("getrandom failed");
        }
        done += static_cast<std::size_t>(got);
    }
}

bool isKeyCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '+' ||
           c == '%';
}

}  // namespace

std::string randomString(int count)
{
    std::string text;
    if (count <= 0)
        return text;
    text.reserve(static_cast<std::size_t>(count));
    unsigned char buffer[64];
    // Draws 64 bytes at a time until count characters are kept. Each accepted byte maps to byte %
    // 62; for example byte 70 gives index 8, the character '8'.
    while (text.size() < static_cast<std::size_t>(count)) {
        fillRandom(buffer, sizeof buffer);
        for (unsigned char byte : buffer) {
            // 248 = 4 * 62: bytes from 248 up would favour the first characters.
            if (byte >= 248)
                continue;
            text += kAlphabet[byte % kAlphabetSize];
            if (text.size() == static_cast<std::size_t>(count))
                break;
        }
    }
    return text;
}

int randomIntInRange(int low, int high)
{
    // An empty or reversed range returns low without drawing.
    if (high <= low)
        return low;
    // span counts the values in [low, high], and limit is the largest multiple of span within 32
    // bits. For 43..128, span is 86 and UINT32_MAX % 86 is 15, so limit is 4294967280.
    uint32_t span = static_cast<uint32_t>(high - low) + 1;
    uint32_t limit = UINT32_MAX - (UINT32_MAX % span);  // values from limit up are rejected
    for (;;) {
        uint32_t value = 0;
        fillRandom(reinterpret_cast<unsigned char*>(&value), sizeof value);
        if (value < limit)
            return low + static_cast<int>(value % span);
    }
}

std::map<std::string, std::string> parseQueryString(const std::string& text)
{
    // Each maximal run of key characters directly followed by "=" is a key; its value runs to
    // the next "&" or the end, and the search goes on after the value.
    std::map<std::string, std::string> pairs;
    std::size_t position = 0;
    while (position < text.size()) {
        if (!isKeyCharacter(text[position])) {
            ++position;
            continue;
        }
        std::size_t keyEnd = position;
        while (keyEnd < text.size() && isKeyCharacter(text[keyEnd]))
            ++keyEnd;
        // A run of key characters not followed by '=' is skipped whole, so its tail is never read
        // as a key of its own.
        if (keyEnd >= text.size() || text[keyEnd] != '=') {
            position = keyEnd;
            continue;
        }
        std::size_t valueEnd = text.find('&', keyEnd + 1);
        if (valueEnd == std::string::npos)
            valueEnd = text.size();
        // A repeated key keeps its last value, and values are not percent-decoded. For example,
        // "x?state=a&code=b" gives state=a and code=b.
        pairs[text.substr(position, keyEnd - position)] = text.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        position = valueEnd;
    }
    return pairs;
}

RedirectParameters parseRedirectParameters(const std::string& uri)
{
    auto pairs = parseQueryString(uri);
    auto value = [&](const char* name) {
        auto found = pairs.find(name);
        return found == pairs.end() ? std::string() : found->second;
    };
    return RedirectParameters{value(OAuthParameter::kState), value(OAuthParameter::kCode),
                              value(OAuthParameter::kError), value(OAuthParameter::kErrorDescription),
                              value(OAuthParameter::kApiToken)};
}

std::string buildQueryString(const AuthorizationRequest& request)
{
    std::string query;
    auto add = [&](const char* name, const std::string& value) {
        query += name;
        query += '=';
        query += value;
        query += '&';
    };
    if (!request.clientId.empty())
        add(OAuthParameter::kClientId, request.clientId);
    if (!request.responseType.empty())
        add(OAuthParameter::kResponseType, request.responseType);
    if (!request.state.empty())
        add(OAuthParameter::kState, request.state);
    if (!request.scope.empty())
        add(OAuthParameter::kScope, request.scope);
    // The challenge and its method are added only as a pair.
    if (!request.codeChallenge.empty() && !request.codeChallengeMethod.empty()) {
        add(OAuthParameter::kCodeChallenge, request.codeChallenge);
        add(OAuthParameter::kCodeChallengeMethod, request.codeChallengeMethod);
    }
    // The redirect URI goes last, with no '&' after it; without it, the query ends in '&'. The
    // separator is prefixed only when something was added, so an empty request leaves the address
    // unchanged.
    if (!request.redirectUri.empty()) {
        query += OAuthParameter::kRedirectUri;
        query += '=';
        query += request.redirectUri;
    }
    if (!query.empty())
        query.insert(0, OAuthParameter::kQuerySeparator);
    return query;
}

std::string appendQueryString(const std::string& address, const AuthorizationRequest& request)
{
    return address + buildQueryString(request);
}

}  // namespace Tarvoline::Zelk
