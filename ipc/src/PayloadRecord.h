/*
 * Macros that generate a payload record's `toJson`, `fromJson`, `==` and `!=` from one bindings
 * tuple. Because one tuple drives all of them, writing, reading and comparing cover the same
 * fields, and adding a binding updates all three at once.
 */
#pragma once

#include "ipc/PayloadFields.h"

// Defines toJson, fromJson, == and != of a payload record from its tuple of bindings.
#define ZELK_PAYLOAD_RECORD(Type, bindings)                                                                            \
    std::optional<nlohmann::json> Type::toJson(const Type& record) { return Payload::writeRecord(record, bindings); }  \
    std::optional<Type> Type::fromJson(const nlohmann::json& value)                                                    \
    {                                                                                                                  \
        return Payload::readRecord<Type>(value, bindings);                                                             \
    }                                                                                                                  \
    bool operator==(const Type& a, const Type& b) { return Payload::fieldsEqual(a, b, bindings); }                     \
    ZELK_PAYLOAD_NOT_EQUAL(Type)

// This works even though it is defined after the macro that uses it, because `ZELK_PAYLOAD_RECORD`
// is only expanded where it is invoked. `!=` is the negation of the generated `==`, so it always
// agrees with `fieldsEqual`.
#define ZELK_PAYLOAD_NOT_EQUAL(Type)                                                                                   \
    bool operator!=(const Type& a, const Type& b) { return !(a == b); }
