#pragma once

// The one way payload records are written to and read from JSON.
//
// A record describes itself as a list of bindings, one per JSON key: the key, the member it
// fills and how the key is treated when it is missing or holds something the member cannot
// take. writeRecord, readRecord and fieldsEqual walk that list, so a record's toJson, fromJson
// and equality all come from the same few lines.
//
// Reading never throws: every value is tested for its JSON type (and an int for its range)
// before it is taken.

#include "foundation/JsonUtil.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tarvoline::Zelk {

// jsonHasKeys for two, four or more keys (foundation/JsonUtil.h has the one- and three-key forms).
template <typename... More>
bool jsonHasKeys(const nlohmann::json& value, const char* first, const char* second, More... more)
{
    static_assert((std::is_convertible_v<More, const char*> && ...), "keys are C strings");
    return jsonHasKey(value, first) && jsonHasKey(value, second) &&
           (jsonHasKey(value, static_cast<const char*>(more)) && ...);
}

namespace Payload {

// How a reader treats one key.
enum class KeyRule {
    Required,  // missing, or a value the field cannot take: no record
    Optional,  // missing: the field keeps its default; a value it cannot take: no record
    RequiredLenient,  // missing: no record; a value the field cannot take: the field keeps its default
    Lenient,  // missing, or a value the field cannot take: the field keeps its default
};

// Scalar readers. Each one assigns to out only when it succeeds.
// text: a JSON string.
bool readText(const nlohmann::json& value, std::string& out);
// bool: a JSON boolean.
bool readBool(const nlohmann::json& value, bool& out);
// int: any JSON number truncated toward zero, or a boolean as 1 or 0, when the result fits
// a signed 32-bit int.
bool readInt(const nlohmann::json& value, int32_t& out);

// Codec<T>: how a value of type T travels.
//   static nlohmann::json write(const T&);
//   static bool read(const nlohmann::json&, T& out);   // assigns to out only when it succeeds
template <typename T, typename Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
    static nlohmann::json write(const std::string& value) { return value; }
    static bool read(const nlohmann::json& value, std::string& out) { return readText(value, out); }
};

template <>
struct Codec<bool> {
    static nlohmann::json write(bool value) { return value; }
    static bool read(const nlohmann::json& value, bool& out) { return readBool(value, out); }
};

template <>
struct Codec<int32_t> {
    static nlohmann::json write(int32_t value) { return value; }
    static bool read(const nlohmann::json& value, int32_t& out) { return readInt(value, out); }
};

// Enumerations travel as their 32-bit value; any value that fits is kept as received.
template <typename E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
    static_assert(std::is_same_v<std::underlying_type_t<E>, int32_t>, "enumerations travel as int32_t");
    static nlohmann::json write(E value) { return static_cast<int32_t>(value); }
    static bool read(const nlohmann::json& value, E& out)
    {
        int32_t number = 0;
        if (!readInt(value, number))
            return false;
        out = static_cast<E>(number);
        return true;
    }
};

// A nested record: anything with static toJson and fromJson.
template <typename R>
struct Codec<R, std::void_t<decltype(R::fromJson(std::declval<const nlohmann::json&>())),
                            decltype(R::toJson(std::declval<const R&>()))>> {
    static nlohmann::json write(const R& value) { return R::toJson(value).value_or(nlohmann::json::object()); }
    static bool read(const nlohmann::json& value, R& out)
    {
        std::optional<R> record = R::fromJson(value);
        if (!record)
            return false;
        out = std::move(*record);
        return true;
    }
};

// A list: a JSON array, one element per entry, in order. An element that does not read gives
// an entry with its defaults, so one odd element does not lose the others.
template <typename T>
struct Codec<std::vector<T>> {
    static nlohmann::json write(const std::vector<T>& values)
    {
        nlohmann::json array = nlohmann::json::array();
        for (const T& value : values)
            array.push_back(Codec<T>::write(value));
        return array;
    }
    static bool read(const nlohmann::json& value, std::vector<T>& out)
    {
        if (!value.is_array())
            return false;
        std::vector<T> entries;
        entries.reserve(value.size());
        for (const nlohmann::json& element : value) {
            T entry{};
            Codec<T>::read(element, entry);
            entries.push_back(std::move(entry));
        }
        out = std::move(entries);
        return true;
    }
};

namespace Detail {

template <typename T>
struct OptionalTraits {
    static constexpr bool isOptional = false;
    using Value = T;
};

template <typename T>
struct OptionalTraits<std::optional<T>> {
    static constexpr bool isOptional = true;
    using Value = T;
};

}  // namespace Detail

// A member of type std::optional<T> is written only when it holds a value and travels as T.
template <typename Member>
using DefaultCodec = Codec<typename Detail::OptionalTraits<Member>::Value>;

// One binding: JSON key, member, rule and the codec of the member's value.
template <typename Record, typename Member, typename C>
struct Field {
    const char* key;
    Member Record::*member;
    KeyRule rule;
};

template <typename Record, typename Member>
constexpr Field<Record, Member, DefaultCodec<Member>> field(const char* key, Member Record::*member,
                                                            KeyRule rule = KeyRule::Required)
{
    return {key, member, rule};
}

// A binding with a codec of its own, for a member that travels in another form than its type's.
template <typename C, typename Record, typename Member>
constexpr Field<Record, Member, C> fieldWith(const char* key, Member Record::*member, KeyRule rule = KeyRule::Required)
{
    return {key, member, rule};
}

namespace Detail {

template <typename Record, typename Member, typename C>
void writeField(nlohmann::json& object, const Record& record, const Field<Record, Member, C>& binding)
{
    const Member& value = record.*(binding.member);
    if constexpr (OptionalTraits<Member>::isOptional) {
        if (value)
            object[binding.key] = C::write(*value);
    } else {
        object[binding.key] = C::write(value);
    }
}

template <typename Record, typename Member, typename C>
bool readField(const nlohmann::json& object, Record& record, const Field<Record, Member, C>& binding)
{
    const bool lenient = binding.rule == KeyRule::Lenient || binding.rule == KeyRule::RequiredLenient;
    auto found = object.find(binding.key);
    if (found == object.end())
        return binding.rule == KeyRule::Optional || binding.rule == KeyRule::Lenient;
    Member& target = record.*(binding.member);
    if constexpr (OptionalTraits<Member>::isOptional) {
        typename OptionalTraits<Member>::Value value{};
        if (C::read(*found, value)) {
            target = std::move(value);
            return true;
        }
    } else {
        if (C::read(*found, target))
            return true;
    }
    return lenient;
}

template <typename T, typename = void>
struct HasEquality : std::false_type {
};

template <typename T>
struct HasEquality<T, std::void_t<decltype(std::declval<const T&>() == std::declval<const T&>())>> : std::true_type {
};

// Members compare with their own operator== where they have one, otherwise by their JSON form.
template <typename Record, typename Member, typename C>
bool sameField(const Record& a, const Record& b, const Field<Record, Member, C>& binding)
{
    const Member& left = a.*(binding.member);
    const Member& right = b.*(binding.member);
    if constexpr (HasEquality<Member>::value) {
        return left == right;
    } else {
        static_assert(!OptionalTraits<Member>::isOptional, "optional members need operator== of their value");
        return C::write(left) == C::write(right);
    }
}

}  // namespace Detail

// An object holding every bound key (optional members only when they hold a value).
template <typename Record, typename... Fields>
nlohmann::json writeRecord(const Record& record, const std::tuple<Fields...>& fields)
{
    nlohmann::json object = nlohmann::json::object();
    std::apply([&](const auto&... binding) { (Detail::writeField(object, record, binding), ...); }, fields);
    return object;
}

// The record when the value is an object and every binding reads under its rule; otherwise none.
// Keys the record does not bind are ignored.
template <typename Record, typename... Fields>
std::optional<Record> readRecord(const nlohmann::json& value, const std::tuple<Fields...>& fields)
{
    if (!value.is_object())
        return std::nullopt;
    Record record{};
    bool complete =
        std::apply([&](const auto&... binding) { return (Detail::readField(value, record, binding) && ...); }, fields);
    if (!complete)
        return std::nullopt;
    return record;
}

// True when every bound member of the two records is equal.
template <typename Record, typename... Fields>
bool fieldsEqual(const Record& a, const Record& b, const std::tuple<Fields...>& fields)
{
    return std::apply([&](const auto&... binding) { return (Detail::sameField(a, b, binding) && ...); }, fields);
}

}  // namespace Payload
}  // namespace Tarvoline::Zelk
