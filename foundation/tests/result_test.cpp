#include "foundation/Result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Tarvoline::Zelk;

namespace {

Result<std::string> nameOf(int id)
{
    if (id < 0)
        return makeZelkError(ZelkErrorCode::GeneralFailure, "no such id", std::to_string(id));
    return "id " + std::to_string(id);
}

Result<std::unique_ptr<int>> boxed(int value) { return std::make_unique<int>(value); }

TEST(ResultTest, HoldsTheValueOfASuccess)
{
    Result<std::string> result = nameOf(7);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), "id 7");
    result.value() += "!";
    const Result<std::string>& constant = result;
    EXPECT_EQ(constant.value(), "id 7!");
}

TEST(ResultTest, HoldsTheErrorOfAFailure)
{
    Result<std::string> result = nameOf(-1);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(ZelkErrorCode::GeneralFailure));
    EXPECT_EQ(result.error().message, "no such id");
    EXPECT_EQ(result.error().detail, "-1");
}

TEST(ResultTest, GivesAMoveOnlyValueAway)
{
    Result<std::unique_ptr<int>> result = boxed(42);
    ASSERT_TRUE(result.ok());
    std::unique_ptr<int> taken = std::move(result).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 42);
    std::unique_ptr<int> direct = boxed(5).value();
    EXPECT_EQ(*direct, 5);
}

TEST(ResultDeathTest, MisuseEndsTheProgram)
{
    EXPECT_DEATH(Result<int>{ErrorCode()}, "");
    EXPECT_DEATH(Result<int>(ErrorCode(std::error_code(0, zelkErrorCategory()), "m", "d")), "");
    EXPECT_DEATH(Result<int>(makeZelkError(ZelkErrorCode::IpcFailure)).value(), "");
    EXPECT_DEATH(Result<int>(3).error(), "");
}

}  // namespace
