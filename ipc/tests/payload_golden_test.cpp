// Every record, default-built and filled, is written as an exact compact text (keys in ascending
// byte order at every level) and reads back as the same record.

#include "PayloadCatalogue.h"

#include <gtest/gtest.h>

using namespace PayloadCatalogue;

namespace {

class PayloadGoldenTest : public testing::TestWithParam<RecordCase> { };

TEST_P(PayloadGoldenTest, DefaultRecordWritesExactText)
{
    EXPECT_EQ(GetParam().writeDefault(), GetParam().defaultText);
}

TEST_P(PayloadGoldenTest, FilledRecordWritesExactText) { EXPECT_EQ(GetParam().writeFilled(), GetParam().filledText); }

TEST_P(PayloadGoldenTest, DefaultTextReadsBackAsDefaultRecord)
{
    EXPECT_TRUE(GetParam().defaultReadsBack()) << GetParam().defaultText;
}

TEST_P(PayloadGoldenTest, FilledTextReadsBackAsFilledRecord)
{
    EXPECT_TRUE(GetParam().filledReadsBack()) << GetParam().filledText << (GetParam().lossy.empty() ? "" : " (lossy: ")
                                              << GetParam().lossy << (GetParam().lossy.empty() ? "" : ")");
}

TEST_P(PayloadGoldenTest, TextsAreCompactAndSorted)
{
    // Parsing into the sorted default json and dumping gives the same text only when the
    // hand-written golden text is itself compact and sorted; this keeps the table honest.
    for (const std::string& text : {GetParam().defaultText, GetParam().filledText})
        EXPECT_EQ(json::parse(text).dump(), text);
}

INSTANTIATE_TEST_SUITE_P(AllRecords, PayloadGoldenTest, testing::ValuesIn(recordCases()),
                         [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST(ConnectMessageTest, SocketAddressStaysOutOfThePayload)
{
    ConnectMessage message;
    message.IPCSocketAddress = "ipc:///tmp/client_1";
    json written = *ConnectMessage::toJson(message);
    EXPECT_FALSE(written.contains("IPCSocketAddress"));

    written["IPCSocketAddress"] = "ipc:///tmp/other_2";
    std::optional<ConnectMessage> read = ConnectMessage::fromJson(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->IPCSocketAddress, "");
}

TEST(RecordEqualityTest, EveryMemberCounts)
{
    ConnectMessage a;
    ConnectMessage b;
    EXPECT_EQ(a, b);
    b.IPCSocketAddress = "x";
    EXPECT_NE(a, b);

    NotificationsState withError;
    withError.genericError = GenericError{};
    EXPECT_NE(withError, NotificationsState{});

    CoreState renamed;
    renamed.currentComputerName.isOverridden = true;
    EXPECT_NE(renamed, CoreState{});

    LogoutResponseMessage logout;
    logout.uiState.coreState.clientAppName = "Host";
    EXPECT_NE(logout, LogoutResponseMessage{});
}

// A failure's cause travels as "error" only when there is one; a reader takes a text and
// leaves anything else aside, so an answer without it, or from an older engine, still reads.
TEST(FailureCauseTest, TravelsOnlyWhenSet)
{
    DownloadHubContentResponseMessage failed{4, false, ""};
    failed.error = "HTTP 500";
    const nlohmann::json written = *DownloadHubContentResponseMessage::toJson(failed);
    EXPECT_EQ(written.dump(), R"({"error":"HTTP 500","requestID":4,"success":false,"value":""})");
    EXPECT_EQ(DownloadHubContentResponseMessage::fromJson(written), failed);
    EXPECT_NE(failed, (DownloadHubContentResponseMessage{4, false, ""}));

    const auto plain = GetUserProfileInfoResponseMessage::fromJson(
        nlohmann::json::parse(R"({"isLoggedIn":true,"requestID":2,"success":false,"error":7})"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE(plain->error.has_value());
    EXPECT_TRUE(plain->isLoggedIn);

    TriggerSignInResponseMessage signIn{3, false, false};
    signIn.error = "no internet";
    EXPECT_EQ(TriggerSignInResponseMessage::fromJson(*TriggerSignInResponseMessage::toJson(signIn))->error,
              "no internet");
}

}  // namespace
