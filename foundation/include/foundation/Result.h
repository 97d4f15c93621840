#pragma once

#include "foundation/ErrorCode.h"

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace Tarvoline::Zelk {

// What an operation that yields a value returns: the value, or the failed ErrorCode that says
// why there is none; never both, never neither. Both convert implicitly, so such a function
// returns `value` or `makeZelkError(...)` alike, and a caller tests ok() before value().
// An error Result always holds a failed ErrorCode: building one from a success ErrorCode, and
// asking a Result for what it does not hold (value() of an error, error() of a value), are
// programming errors that end the program in every build, never a failure without a cause or a
// default value taken for a real one.
template <typename T>
class Result {
    static_assert(!std::is_reference_v<T>, "a Result holds its value");
    static_assert(!std::is_same_v<T, ErrorCode>, "an operation without a value returns ErrorCode itself");

public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) { }
    Result(ErrorCode error) : state_(std::in_place_index<1>, std::move(error))
    {
        if (std::get<1>(state_).ok())
            std::abort();
    }

    bool ok() const { return state_.index() == 0; }

    T& value() & { return *valuePointer(); }
    const T& value() const& { return *valuePointer(); }
    T&& value() && { return std::move(*valuePointer()); }

    const ErrorCode& error() const
    {
        const ErrorCode* error = std::get_if<1>(&state_);
        if (!error)
            std::abort();
        return *error;
    }

private:
    T* valuePointer() { return const_cast<T*>(std::as_const(*this).valuePointer()); }
    const T* valuePointer() const
    {
        const T* value = std::get_if<0>(&state_);
        if (!value)
            std::abort();
        return value;
    }

    std::variant<T, ErrorCode> state_;
};

}  // namespace Tarvoline::Zelk
