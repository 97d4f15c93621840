#include "foundation/Crypto.h"
#include "foundation/Encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Tarvoline::Zelk;

namespace {

struct EncodeCase {
    std::string bytes;
    const char* standardPadded;
    const char* standardBare;
    const char* urlPadded;
    const char* urlBare;
};

struct DecodeCase {
    const char* text;
    bool url;
    std::string bytes;
};

// Decodes every case and compares with its bytes.
void expectDecoded(const std::vector<DecodeCase>& cases, bool strict)
{
    for (const auto& c : cases) {
        const std::string decoded = c.url ? base64UrlDecode(c.text, strict) : base64Decode(c.text, strict);
        EXPECT_EQ(decoded, c.bytes) << c.text;
    }
}

// The message of the error that strict decoding throws, or "" when it succeeds.
std::string strictError(const std::string& text, bool url)
{
    try {
        url ? base64UrlDecode(text, true) : base64Decode(text, true);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(EncodingTest, Base64Encode)
{
    const EncodeCase cases[] = {
        {"", "", "", "", ""},
        {"a", "YQ==", "YQ", "YQ%3d%3d", "YQ"},
        {"ab", "YWI=", "YWI", "YWI%3d", "YWI"},
        {"abc", "YWJj", "YWJj", "YWJj", "YWJj"},
        {"\xff\xfe", "//4=", "//4", "__4%3d", "__4"},
        {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_", "-_-_"},
        {std::string("\0\0\0\0", 4), "AAAAAA==", "AAAAAA", "AAAAAA%3d%3d", "AAAAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes, true), c.standardPadded);
        EXPECT_EQ(base64Encode(c.bytes, false), c.standardBare);
        EXPECT_EQ(base64UrlEncode(c.bytes, true), c.urlPadded);
        EXPECT_EQ(base64UrlEncode(c.bytes, false), c.urlBare);
    }
}

TEST(EncodingTest, StrictDecodeAcceptsCompleteText)
{
    expectDecoded(
        {
            {"", false, ""},
            {"YWJj", false, "abc"},
            {"YQ==", false, "a"},
            {"YWI=", false, "ab"},
            {"YWJjZA==", false, "abcd"},
            {"//4=", false, "\xff\xfe"},
            {"__4%3d", true, "\xff\xfe"},
            {"YQ%3d%3d", true, "a"},
            {"-_-_", true, "\xfb\xff\xbf"},
            {"YR==", false, "a"},  // spare low bits are not checked
        },
        true);
}

TEST(EncodingTest, StrictDecodeRefusesFaultyText)
{
    const std::string tooMuchFill = "Invalid input: too much fill";
    const std::string badSize = "Invalid input: incorrect total size";
    const std::string notInAlphabet = "Invalid input: not within alphabet";
    const struct {
        const char* text;
        bool url;
        const std::string& error;
    } cases[] = {
        {"YQ", false, badSize},          {"YQ=", false, badSize},
        {"YWJjZ", false, badSize},       {"=", false, badSize},
        {"Y===", false, tooMuchFill},    {"YQ%3d%3d%3d", true, tooMuchFill},
        {"Y*==", false, notInAlphabet},  {"YW J", false, notInAlphabet},
        {"YQ=A", false, notInAlphabet},  // fill inside the text
        {"__4=", true, notInAlphabet},  // "=" is not the URL alphabet's fill
        {"//4%3d", true, notInAlphabet},  // standard characters in URL text
        {"__4%3D", true, badSize},  // the fill is matched byte for byte
        {"__4", true, badSize},  // unpadded text needs its fill added first
    };
    for (const auto& c : cases)
        EXPECT_EQ(strictError(c.text, c.url), c.error) << c.text;
}

TEST(EncodingTest, LenientDecodeStopsOutsideAlphabet)
{
    expectDecoded(
        {
            {"", false, ""},
            {"YWJj", false, "abc"},
            {"YQ==", false, "a"},
            {"YQ", false, "a"},
            {"YWI", false, "ab"},
            {"YWJj\nZGVm", false, "abc"},
            {"YWJj=ZGVm", false, "abc"},
            {"Y", false, ""},
            {"__4", true, "\xff\xfe"},
            {"__4%3d", true, "\xff\xfe"},
            {"//4", true, ""},
        },
        false);
}

TEST(EncodingTest, RoundTripOfEveryByteValue)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    for (size_t length = 0; length < 7; ++length) {
        const std::string piece = bytes.substr(250 - length);
        EXPECT_EQ(base64Decode(base64Encode(piece, true), true), piece);
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(piece, true), true), piece);
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(piece, false), false), piece);
    }
    EXPECT_EQ(base64Decode(base64Encode(bytes, true), true), bytes);
}

TEST(EncodingTest, Hex)
{
    const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(bytesToHex(bytes, sizeof bytes), "000fa0ff");
    EXPECT_EQ(bytesToHex(bytes, 0), "");

    const std::pair<const char*, std::string> cases[] = {
        {"", ""},        {"000fa0ff", std::string("\x00\x0f\xa0\xff", 4)}, {"A0Ff", "\xa0\xff"},
        {"abc", "\xab"},  // odd last digit ignored
        {"41zz42", "A"},  // conversion ends at a pair that is not hex
    };
    for (const auto& [hex, expected] : cases)
        EXPECT_EQ(hexToBytes(hex), expected) << hex;
}

TEST(EncodingTest, Sha256StandardValues)
{
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    CryptoProvider& provider = cryptoProvider();
    EXPECT_TRUE(provider.initialise().ok());
    for (const auto& [data, hex] : cases)
        EXPECT_EQ(digestToHex(provider.sha256(data)), hex);
    EXPECT_EQ(&provider, &cryptoProvider());
    provider.shutdown();
}
