/*
 * Checks that jsonErrorText turns nlohmann parse exceptions into texts that give the fault's
 * position but none of the document's content, while other exceptions keep their own text. Each
 * broken document embeds kSecret, so a leak can be spotted with holdsPartOfTheSecret. The same
 * documents are then read through FileSystem::readJson, whose error text must name the path and
 * leak nothing.
 */
#include "foundation/FileSystem.h"
#include "foundation/JsonUtil.h"

#include "test-support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;

namespace {

// Stands for a token or code inside a document; no part of it may reach an error text.
const std::string kSecret = "eyJTOKENsecretPART0123456789abcdefXYZ";

// Documents that break inside or right after the secret.
const struct {
    const char* what;
    std::string text;
} kBrokenDocuments[] = {
    {"cut inside the secret", R"({"idToken":")" + kSecret.substr(0, 20)},
    {"control character in the secret",
     R"({"idToken":")" + kSecret.substr(0, 10) + "\x01" + kSecret.substr(10) + "\"}"},
    {"bad byte after the secret", R"({"idToken":")" + kSecret + "\xff\"}"},
};

// Slides an 8-character window over the secret in steps of 4, so even a partly echoed secret
// counts as a leak.
bool holdsPartOfTheSecret(const std::string& text)
{
    for (size_t at = 0; at + 8 <= kSecret.size(); at += 4) {
        if (text.find(kSecret.substr(at, 8)) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

TEST(JsonErrorText, ParseErrorsSayWhereButNotWhatWasRead)
{
    TestSupport::TestEnvironment environment;
    FileSystem files;
    const std::string path = environment.home() + "/access.txt";
    for (const auto& c : kBrokenDocuments) {
        SCOPED_TRACE(c.what);
        try {
            nlohmann::json parsed = nlohmann::json::parse(c.text);
            ADD_FAILURE() << "parsed: " << parsed.dump();
        } catch (const std::exception& e) {
            // First confirms that the library's own message does contain part of the secret;
            // otherwise the case would prove nothing.
            ASSERT_TRUE(holdsPartOfTheSecret(e.what())) << "the case shows nothing: " << e.what();
            const std::string text = jsonErrorText(e);
            EXPECT_FALSE(holdsPartOfTheSecret(text)) << text;
            // Each document is a single line, so the line number must be 1.
            EXPECT_NE(text.find("parse error at line 1, column "), std::string::npos) << text;
        }
        // A file read and an IPC-style text parse report the same way.
        ASSERT_TRUE(files.writeTextFile(path, c.text).ok());
        nlohmann::json value;
        ErrorCode read = files.readJson(path, value);
        EXPECT_TRUE(read.failed());
        EXPECT_FALSE(holdsPartOfTheSecret(read.toString())) << read.toString();
        EXPECT_NE(read.toString().find(path), std::string::npos) << read.toString();
    }
}

TEST(JsonErrorText, OtherJsonErrorsKeepTheirText)
{
    try {
        // A type error rather than a parse error, so its text must pass through unchanged.
        nlohmann::json::parse(R"({"a":"text"})").at("a").get<int>();
        ADD_FAILURE() << "converted";
    } catch (const std::exception& e) {
        EXPECT_EQ(jsonErrorText(e), e.what());
    }
    std::runtime_error plain("answer nested deeper than 512 levels");
    EXPECT_EQ(jsonErrorText(plain), "answer nested deeper than 512 levels");
}
