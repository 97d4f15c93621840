#include "foundation/ErrorCode.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Tarvoline::Zelk;

namespace {

struct RenderCase {
    const char* name;
    ErrorCode code;
    std::string expected;
};

}  // namespace

TEST(ErrorCodeTest, RendersEveryForm)
{
    const std::string missingFile = std::generic_category().message(2);
    const RenderCase cases[] = {
        {"default is success", ErrorCode(), "SUCCESS"},
        {"success with texts", ErrorCode(std::error_code(0, zelkErrorCategory()), "m", "d"), "SUCCESS"},
        {"message only", makeZelkError(ZelkErrorCode::IpcFailure, "M"), "ERROR: IPC failure: M"},
        {"detail only", makeZelkError(ZelkErrorCode::HttpFailure, "", "D"), "ERROR: HTTP failure\nD"},
        {"both", makeZelkError(ZelkErrorCode::GeneralFailure, "M", "D"), "ERROR: GeneralFailure: M\nD"},
        {"14 has no text", makeZelkError(ZelkErrorCode::TlsCertificateFailure), "ERROR: ZELKError 14"},
        {"19", makeZelkError(static_cast<ZelkErrorCode>(19)), "ERROR: ZELKError 19"},
        {"-1", makeZelkError(static_cast<ZelkErrorCode>(-1)), "ERROR: ZELKError -1"},
        {"generic category", makeGenericError(2, "/a/b"), "ERROR: " + missingFile + ": /a/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code.toString(), c.expected) << c.name;
}

TEST(ErrorCodeTest, CategoryTextsAndName)
{
    const std::error_category& category = zelkErrorCategory();
    EXPECT_STREQ(category.name(), "ZelkError");
    EXPECT_EQ(&category, &zelkErrorCategory());
    const std::pair<int, const char*> table[] = {
        {0, "Success"},
        {1, "GeneralFailure"},
        {3, "Error starting Dudever Aduriz"},
        {4, "Error starting Rirovivoza Vadedar"},
        {5, "Error starting Voverudi Zuvovarur"},
        {9, "Error connecting to Dudever Aduriz"},
        {10, "Dudever Aduriz not responding"},
        {12, "The activation application is too old for this client"},
        {13, "IPC failure"},
        {15, "HTTP failure"},
        {16, "Authorisation failure"},
        {17, "Dudever Aduriz not quit before update"},
        {18, "No internet for operation"},
        {2, "ZELKError 2"},
        {11, "ZELKError 11"},
    };
    for (const auto& [value, text] : table)
        EXPECT_EQ(category.message(value), text) << value;
}

TEST(ErrorCodeTest, SuccessIsDecidedByValueOnly)
{
    ErrorCode a = makeZelkError(ZelkErrorCode::GeneralFailure);
    ErrorCode b = makeGenericError(1);
    EXPECT_NE(a.code, b.code);
    EXPECT_TRUE(a.failed());
    EXPECT_TRUE(ErrorCode(std::error_code(0, zelkErrorCategory()), "x", "y").ok());
}

TEST(ErrorCodeTest, FromException)
{
    std::runtime_error error("boom");
    ErrorCode plain = makeErrorFromException(error, "key", "");
    EXPECT_TRUE(plain.is(ZelkErrorCode::GeneralFailure)) << plain.toString();
    EXPECT_EQ(plain.message, "key");
    EXPECT_EQ(plain.detail, "boom");
    ErrorCode withDetail = makeErrorFromException(error, "key", "Writing JSON");
    EXPECT_EQ(withDetail.detail, "Writing JSON boom");
}

TEST(ErrorCodeTest, IsTellsTheProgramsOwnKind)
{
    struct Case {
        const char* name;
        ErrorCode error;
        ZelkErrorCode kind;
        bool expected;
    };
    const Case cases[] = {
        {"same kind", makeZelkError(ZelkErrorCode::IpcFailure, "m", "d"), ZelkErrorCode::IpcFailure, true},
        {"other kind", makeZelkError(ZelkErrorCode::HttpFailure), ZelkErrorCode::IpcFailure, false},
        {"same value, other category", makeGenericError(13), ZelkErrorCode::IpcFailure, false},
        {"success of the system category", ErrorCode(), ZelkErrorCode::Success, true},
        {"success of the own category", makeZelkError(ZelkErrorCode::Success), ZelkErrorCode::Success, true},
        {"a failure is no success", makeZelkError(ZelkErrorCode::GeneralFailure), ZelkErrorCode::Success, false},
        {"a success is no failure", ErrorCode(), ZelkErrorCode::GeneralFailure, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.is(c.kind), c.expected);
    }
}
