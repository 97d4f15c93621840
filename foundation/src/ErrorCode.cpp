/*
 * Builds and prints ErrorCode values that pair a std::error_code with a message and a detail text.
 * Codes of this suite share one ZelkErrorCategory whose message() names each ZelkErrorCode. The
 * make* helpers wrap a chosen code, an errno value or a caught exception, the last two always as
 * GeneralFailure. toString and toLogText share one formatter; toLogText escapes the caller's texts
 * first.
 */
#include "foundation/ErrorCode.h"

#include "foundation/LogText.h"

namespace Tarvoline::Zelk {

namespace {

std::string textForm(const ErrorCode& error, std::string_view message, std::string_view detail)
{
    // Any code of value 0 prints as SUCCESS, whatever its category, and its message and detail are
    // dropped.
    if (error.code.value() == 0)
        return "SUCCESS";
    std::string text = "ERROR: " + error.code.category().message(error.code.value());
    if (!message.empty())
        text.append(": ").append(message);
    if (!detail.empty())
        text.append("\n").append(detail);
    return text;
}

}  // namespace

std::string ErrorCode::toString() const { return textForm(*this, message, detail); }

// Only message and detail pass through escapeLogText; the category's own text goes in as it is.
std::string ErrorCode::toLogText() const { return textForm(*this, escapeLogText(message), escapeLogText(detail)); }

bool ErrorCode::is(ZelkErrorCode kind) const
{
    if (kind == ZelkErrorCode::Success)
        return ok();
    // The category is compared as well, so a generic error with the same number does not match.
    return code == std::error_code(static_cast<int>(kind), zelkErrorCategory());
}

const char* ZelkErrorCategory::name() const noexcept { return "ZelkError"; }

std::string ZelkErrorCategory::message(int value) const
{
    switch (static_cast<ZelkErrorCode>(value)) {
    case ZelkErrorCode::Success: return "Success";
    case ZelkErrorCode::GeneralFailure: return "GeneralFailure";
    case ZelkErrorCode::StartLicenseEngineFailed: return "Error starting Dudever Aduriz";
    case ZelkErrorCode::StartActivationManagerFailed: return "Error starting Rirovivoza Vadedar";
    case ZelkErrorCode::StartDownloadAssistantFailed: return "Error starting Voverudi Zuvovarur";
    case ZelkErrorCode::LicenseEngineConnectionFailed: return "Error connecting to Dudever Aduriz";
    case ZelkErrorCode::LicenseEngineNotResponding: return "Dudever Aduriz not responding";
    case ZelkErrorCode::ActivationApplicationTooOld: return "The activation application is too old for this client";
    case ZelkErrorCode::IpcFailure: return "IPC failure";
    case ZelkErrorCode::HttpFailure: return "HTTP failure";
    case ZelkErrorCode::AuthorisationFailure: return "Authorisation failure";
    case ZelkErrorCode::LicenseEngineNotQuitBeforeUpdate: return "Dudever Aduriz not quit before update";
    case ZelkErrorCode::NoInternet: return "No internet for operation";
    default: break;
    }
    // A value outside the enum, e.g. 99, reads "ZELKError 99".
    return "ZELKError " + std::to_string(value);
}

const std::error_category& zelkErrorCategory()
{
    // One instance for the process: std::error_category compares by address, so every code built
    // here must use this object.
    static const ZelkErrorCategory category;
    return category;
}

ErrorCode makeZelkError(ZelkErrorCode value, std::string message, std::string detail)
{
    return ErrorCode(std::error_code(static_cast<int>(value), zelkErrorCategory()), std::move(message),
                     std::move(detail));
}

ErrorCode makeGenericError(int value, std::string message, std::string detail)
{
    return ErrorCode(std::error_code(value, std::generic_category()), std::move(message), std::move(detail));
}

ErrorCode makeSystemFailure(const std::string& what, int error)
{
    // The error number becomes the detail text, e.g. ENOENT gives the generic category's text for
    // it.
    return makeZelkError(ZelkErrorCode::GeneralFailure, what, std::generic_category().message(error));
}

ErrorCode makeErrorFromException(const std::exception& e, const std::string& message, const std::string& detail)
{
    std::string text;
    // With detail "Writing JSON" and what() "bad", the detail becomes "Writing JSON bad".
    if (!detail.empty())
        text = detail + " ";
    if (const char* what = e.what())
        text += what;
    return makeZelkError(ZelkErrorCode::GeneralFailure, message, std::move(text));
}

}  // namespace Tarvoline::Zelk
