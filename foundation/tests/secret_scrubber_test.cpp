#include "foundation/FileSystem.h"
#include "foundation/SecretScrubber.h"
#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;

namespace {

const char* const jwt = "eyJhbGciOiJFZERTQSJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl";

struct Case {
    std::string input;
    std::string expected;
};

std::vector<Case> cases()
{
    const std::string j = jwt;
    return {
        {"Authorization: Bearer abc.def-123 next", "Authorization: Bearer REDACTED next"},
        {"Header OUT: authorization: bearer xyz\n", "Header OUT: authorization: bearer REDACTED\n"},
        {"Bearer \n", "Bearer \n"},
        {"token " + j + " end", "token REDACTED end"},
        {"unsigned eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0. tail", "unsigned REDACTED tail"},
        {"not a jwt eyJhbGciOiJub25lIn0 only one part", "not a jwt eyJhbGciOiJub25lIn0 only one part"},
        {"eyJa.b", "eyJa.b"},
        {R"({"access_token":"opaque-1","expires_in":3600})", R"({"access_token":"REDACTED","expires_in":3600})"},
        {R"({"refresh_token" : "opaque-2"})", R"({"refresh_token" : "REDACTED"})"},
        {R"(body {\"id_token\":\"opaque-3\",\"x\":1})", R"(body {\"id_token\":\"REDACTED\",\"x\":1})"},
        {"grant_type=refresh_token&refresh_token=opaque-4&client_id=c",
         "grant_type=refresh_token&refresh_token=REDACTED&client_id=c"},
        {"code_verifier=v3r1f13r&code=x", "code_verifier=REDACTED&code=x"},
        {R"({"access_token":null,"refresh_token":""})", R"({"access_token":null,"refresh_token":""})"},
        {"plain text with access and tokens", "plain text with access and tokens"},
        {"", ""},
        {"ends with Bearer", "ends with Bearer"},
        {"ends with access_token", "ends with access_token"},
        {"Bearer " + j, "Bearer REDACTED"},
    };
}

std::string scrubInPieces(const std::string& text, std::size_t split)
{
    SecretScrubber scrubber;
    std::string out;
    scrubber.feed(text.data(), split, out);
    scrubber.feed(text.data() + split, text.size() - split, out);
    scrubber.finish(out);
    return out;
}

}  // namespace

TEST(SecretScrubberTest, ReplacesSecretsWholeAndSplitAnywhere)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(scrubSecrets(c.input), c.expected);
        for (std::size_t split = 0; split <= c.input.size(); ++split)
            ASSERT_EQ(scrubInPieces(c.input, split), c.expected) << "split at " << split;
    }
    // One byte at a time.
    const std::string text = std::string("x=1 Bearer abc ") + jwt + R"( {"code_verifier":"v"})";
    SecretScrubber scrubber;
    std::string out;
    for (char c : text)
        scrubber.feed(&c, 1, out);
    scrubber.finish(out);
    EXPECT_EQ(out, R"(x=1 Bearer REDACTED REDACTED {"code_verifier":"REDACTED"})");
    EXPECT_TRUE(scrubber.redacted());
}

TEST(SecretScrubberTest, LongRunsNeedNoLongBuffers)
{
    // A 4 MiB token on one line, fed in 4 KiB pieces: the held-back text stays small.
    const std::string token(4 << 20, 'A');
    const std::string text = "Bearer " + token + " after\n" + "eyJ" + token + " tail\n";
    SecretScrubber scrubber;
    std::string out;
    std::size_t largest = 0;
    for (std::size_t at = 0; at < text.size(); at += 4096) {
        const std::size_t before = out.size();
        scrubber.feed(text.data() + at, std::min<std::size_t>(4096, text.size() - at), out);
        largest = std::max(largest, out.size() - before);
    }
    scrubber.finish(out);
    // The undecided "eyJ..." run without dots is redacted once it passes the look-ahead limit.
    EXPECT_EQ(out, "Bearer REDACTED after\nREDACTED tail\n");
    EXPECT_LE(largest, SecretScrubber::lookAheadLimit + 4096);
}

TEST(SecretScrubberTest, RewritesOnlyFilesWithSecrets)
{
    TestSupport::TestEnvironment env;
    const std::string withSecret = env.home() + "/a.log";
    const std::string clean = env.home() + "/b.log";
    std::string big;
    for (int line = 0; line < 20000; ++line)
        big += "line " + std::to_string(line) + " Authorization: Bearer tok" + std::to_string(line) + "\n";
    ASSERT_TRUE(TestSupport::writeFileText(withSecret, big));
    ASSERT_TRUE(TestSupport::writeFileText(clean, "nothing here\n"));

    ASSERT_TRUE(scrubSecretsInFile(withSecret, fileSystem()).ok());
    ASSERT_TRUE(scrubSecretsInFile(clean, fileSystem()).ok());
    const std::string scrubbed = TestSupport::readFileText(withSecret);
    EXPECT_EQ(scrubbed.find("tok"), std::string::npos);
    EXPECT_NE(scrubbed.find("line 19999 Authorization: Bearer REDACTED\n"), std::string::npos);
    EXPECT_EQ(TestSupport::readFileText(clean), "nothing here\n");
    std::vector<std::string> entries;
    ASSERT_TRUE(fileSystem().listDirectory(env.home(), entries).ok());
    for (const std::string& name : entries)
        EXPECT_EQ(name.find(".scrub-"), std::string::npos) << name;
    EXPECT_TRUE(scrubSecretsInFile(env.home() + "/missing.log", fileSystem()).failed());
}
