#pragma once

#include "foundation/ErrorCode.h"
#include "foundation/FileSystem.h"

#include <cstddef>
#include <string>

namespace Tarvoline::Zelk {

// Replaces by "REDACTED", in a text that arrives in pieces: the word after "Bearer ", every
// JWT-shaped run ("eyJ" + base64url "." base64url "." base64url), and the values of
// access_token, refresh_token, id_token and code_verifier as JSON members or form fields.
// Memory stays bounded whatever the line length; a secret split between two pieces is still
// found. An undecided candidate longer than the look-ahead limit is redacted.
class SecretScrubber {
public:
    static constexpr std::size_t lookAheadLimit = 64 * 1024;

    // Appends the scrubbed text to out; a short tail may be held back until the next piece.
    void feed(const char* data, std::size_t size, std::string& out);
    // End of the text: appends what was held back.
    void finish(std::string& out);
    // True once anything was replaced.
    bool redacted() const { return redacted_; }

    enum class Skip { None, NonBlank, Base64Url, JwtRun, Value };

private:
    void process(const std::string& buffer, bool final, std::string& out);

    std::string carry_;
    Skip skip_ = Skip::None;
    bool redacted_ = false;
};

// The whole text at once.
std::string scrubSecrets(const std::string& text);

// Rewrites the file in place (streamed, atomically replaced) when it holds a secret.
ErrorCode scrubSecretsInFile(const std::string& path, const FileSystem& fs);

}  // namespace Tarvoline::Zelk
