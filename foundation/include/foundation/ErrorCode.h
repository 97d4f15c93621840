#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace Tarvoline::Zelk {

// The program's own error codes.
enum class ZelkErrorCode : int {
    Success = 0,
    GeneralFailure = 1,
    StartLicenseEngineFailed = 3,
    StartActivationManagerFailed = 4,
    StartDownloadAssistantFailed = 5,
    LicenseEngineConnectionFailed = 9,
    LicenseEngineNotResponding = 10,
    ActivationApplicationTooOld = 12,
    IpcFailure = 13,
    TlsCertificateFailure = 14,
    HttpFailure = 15,
    AuthorisationFailure = 16,
    LicenseEngineNotQuitBeforeUpdate = 17,
    NoInternet = 18,
};

// The result of a fallible operation that yields nothing (one that yields a value returns a
// Result<T>, foundation/Result.h). Value 0 is success, whatever the category.
struct ErrorCode {
    std::error_code code;  // value 0 in the system category by default
    std::string message;  // what failed, or its subject (a path, a key, a context word)
    std::string detail;  // further text (an exception's text, the failed call, ...)

    ErrorCode() = default;
    ErrorCode(std::error_code c, std::string msg, std::string det)
        : code(c), message(std::move(msg)), detail(std::move(det))
    {
    }

    // Text form: "SUCCESS", or "ERROR: " + category text [+ ": " + message] [+ "\n" + detail].
    std::string toString() const;
    // The text form for a log record: message and detail may be text from outside and are
    // escaped (escapeLogText), so the one line break left is the form's own, before the detail.
    std::string toLogText() const;

    int value() const { return code.value(); }
    bool ok() const { return code.value() == 0; }
    bool failed() const { return code.value() != 0; }
    // Whether this is the program's own error `kind` (its category and value); the one way to
    // test a kind. Success matches every success, whatever the category.
    bool is(ZelkErrorCode kind) const;
};

class ZelkErrorCategory : public std::error_category {
public:
    ~ZelkErrorCategory() override = default;
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const std::error_category& zelkErrorCategory();

// {value, ZelkError, message, detail}
ErrorCode makeZelkError(ZelkErrorCode value, std::string message = {}, std::string detail = {});

// {value, generic category, message, detail}: results of the file system and of system calls.
ErrorCode makeGenericError(int value, std::string message = {}, std::string detail = {});

// GeneralFailure of what a system call did; detail = the text of its errno value.
ErrorCode makeSystemFailure(const std::string& what, int error);

// GeneralFailure; detail = given detail + " " (when not empty) + the exception's text.
ErrorCode makeErrorFromException(const std::exception& e, const std::string& message, const std::string& detail);

}  // namespace Tarvoline::Zelk
