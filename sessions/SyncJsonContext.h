#pragma once

// The one JSON configuration of every document exchanged with the service (and of the place-search answer): how
// a record's fields are read from and written to JSON. A record type declares its fields once, in declaration
// order, by specialising SyncJsonFields; the reader and the writer both walk that table.
//
// Reading is strict: standard JSON only, keys matched case-sensitively, unknown keys skipped with their value,
// a later duplicate key winning, a missing key keeping the field's default. Integers must be plain whole numbers
// within range, a float takes any number or the strings "NaN", "Infinity" and "-Infinity", booleans only true or
// false. A null makes an optional value absent, a text empty and a list empty, and fails a plain number or boolean
// (except a field read with NullAsZero). Any breach fails the whole document.
//
// Writing is compact (the service style of JsonWriter): keys in table order, absent optional values as null
// unless the field is left out when absent, floats in their shortest round-trip form, non-finite floats as the
// strings above.

#include "common/DateTime.h"
#include "common/Errors.h"
#include "common/JsonWriter.h"
#include "common/QtText.h"

#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace vantorel {

// How a field treats absence and null beyond the common rules.
enum class SyncJsonRule {
    Plain,
    // A JSON null reads as 0 instead of failing, and only a number or null is taken (a float field only).
    NullAsZero,
    // An absent optional value is not written at all (no key), instead of as null.
    OmitWhenAbsent,
};

template <typename Record, typename Value>
struct SyncJsonField {
    const char* Key;
    Value Record::*Member;
    SyncJsonRule Rule;
};

template <typename Record, typename Value>
constexpr SyncJsonField<Record, Value> JsonField(const char* key, Value Record::*member,
                                                 SyncJsonRule rule = SyncJsonRule::Plain) {
    return {key, member, rule};
}

// Specialise for every record type: `static constexpr auto Fields = std::tuple{JsonField("id", &T::Id), ...};`
template <typename Record>
struct SyncJsonFields;

namespace detail {

using SyncJson = nlohmann::ordered_json;

template <typename T, typename = void>
struct IsSyncRecord : std::false_type {};
template <typename T>
struct IsSyncRecord<T, std::void_t<decltype(SyncJsonFields<T>::Fields)>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<QList<T>> : std::true_type {};

template <typename T>
struct IsTextMap : std::false_type {};
template <typename T>
struct IsTextMap<QMap<QString, T>> : std::true_type {};

[[noreturn]] inline void FailRead(const std::string& where, const char* expected) {
    throw InvalidDataException(
        "Invalid JSON document: " + (where.empty() ? std::string("the top level") : "'" + where + "'") + " must be " +
        expected + ".");
}

inline std::string Member(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
}

inline std::string Element(const std::string& where, std::size_t index) {
    return where + "[" + std::to_string(index) + "]";
}

template <typename Integer>
Integer ReadInteger(const SyncJson& json, const std::string& where) {
    constexpr const char* kExpected =
        sizeof(Integer) == 4 ? "a whole number within 32 bits" : "a whole number within 64 bits";
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
            FailRead(where, kExpected);
        return static_cast<Integer>(value);
    }
    if (json.is_number_integer()) {
        const auto value = json.get<std::int64_t>();
        if (value < std::numeric_limits<Integer>::min() || value > std::numeric_limits<Integer>::max())
            FailRead(where, kExpected);
        return static_cast<Integer>(value);
    }
    FailRead(where, kExpected);
}

inline double ReadFloat(const SyncJson& json, const std::string& where, SyncJsonRule rule) {
    if (json.is_number())
        return json.get<double>();
    if (rule == SyncJsonRule::NullAsZero) {
        // Such a field takes a number or null and nothing else, not even the non-finite names.
        if (json.is_null())
            return 0.0;
        FailRead(where, "a number or null");
    }
    if (json.is_string()) {
        const auto& text = json.get_ref<const std::string&>();
        if (text == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (text == "Infinity")
            return std::numeric_limits<double>::infinity();
        if (text == "-Infinity")
            return -std::numeric_limits<double>::infinity();
    }
    FailRead(where, "a number");
}

template <typename Record>
Record ReadRecord(const SyncJson& json, const std::string& where);

template <typename Value>
void ReadValue(const SyncJson& json, Value& out, const std::string& where, SyncJsonRule rule = SyncJsonRule::Plain) {
    if constexpr (IsOptional<Value>::value) {
        if (json.is_null()) {
            out.reset();
            return;
        }
        typename Value::value_type value{};
        ReadValue(json, value, where, rule);
        out = std::move(value);
    } else if constexpr (std::is_same_v<Value, bool>) {
        if (!json.is_boolean())
            FailRead(where, "true or false");
        out = json.get<bool>();
    } else if constexpr (std::is_same_v<Value, std::int32_t> || std::is_same_v<Value, std::int64_t>) {
        out = ReadInteger<Value>(json, where);
    } else if constexpr (std::is_same_v<Value, double>) {
        out = ReadFloat(json, where, rule);
    } else if constexpr (std::is_same_v<Value, QString>) {
        if (json.is_null()) {
            out = QString();
            return;
        }
        if (!json.is_string())
            FailRead(where, "a text");
        out = ToQString(json.get_ref<const std::string&>());
    } else if constexpr (std::is_same_v<Value, DateTime>) {
        if (!json.is_string())
            FailRead(where, "an ISO 8601 date and time");
        const auto parsed = DateTime::ParseIso(json.get_ref<const std::string&>());
        if (!parsed)
            FailRead(where, "an ISO 8601 date and time");
        out = *parsed;
    } else if constexpr (IsList<Value>::value) {
        out.clear();
        if (json.is_null())
            return;
        if (!json.is_array())
            FailRead(where, "a list");
        out.reserve(static_cast<qsizetype>(json.size()));
        std::size_t index = 0;
        for (const SyncJson& item : json) {
            typename Value::value_type value{};
            ReadValue(item, value, Element(where, index++));
            out.push_back(std::move(value));
        }
    } else if constexpr (IsTextMap<Value>::value) {
        out.clear();
        if (json.is_null())
            return;
        if (!json.is_object())
            FailRead(where, "an object");
        for (auto it = json.begin(); it != json.end(); ++it) {
            typename Value::mapped_type value{};
            ReadValue(it.value(), value, Member(where, it.key()));
            out.insert(ToQString(it.key()), std::move(value));
        }
    } else {
        static_assert(IsSyncRecord<Value>::value, "no JSON rule for this type");
        out = ReadRecord<Value>(json, where);
    }
}

template <typename Record>
Record ReadRecord(const SyncJson& json, const std::string& where) {
    if (!json.is_object())
        FailRead(where, "an object");
    Record record{};
    for (auto it = json.begin(); it != json.end(); ++it) {
        const std::string& key = it.key();
        std::apply(
            [&](const auto&... field) {
                // The first field with this key takes the value; a key the record does not declare is skipped.
                (void)((key == field.Key
                            ? (ReadValue(it.value(), record.*(field.Member), Member(where, key), field.Rule), true)
                            : false) ||
                       ...);
            },
            SyncJsonFields<Record>::Fields);
    }
    return record;
}

template <typename Value>
void WriteValue(JsonWriter& writer, const Value& value) {
    if constexpr (IsOptional<Value>::value) {
        if (!value)
            writer.Null();
        else
            WriteValue(writer, *value);
    } else if constexpr (std::is_same_v<Value, bool>) {
        writer.Bool(value);
    } else if constexpr (std::is_same_v<Value, std::int32_t> || std::is_same_v<Value, std::int64_t>) {
        writer.Int(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_same_v<Value, double>) {
        writer.Double(value);
    } else if constexpr (std::is_same_v<Value, QString>) {
        writer.String(ToUtf8(value));
    } else if constexpr (std::is_same_v<Value, DateTime>) {
        writer.String(value.ToIsoString());
    } else if constexpr (IsList<Value>::value) {
        writer.BeginArray();
        for (const auto& item : value)
            WriteValue(writer, item);
        writer.EndArray();
    } else if constexpr (IsTextMap<Value>::value) {
        writer.BeginObject();
        for (auto it = value.begin(); it != value.end(); ++it) {
            writer.Key(ToUtf8(it.key()));
            WriteValue(writer, it.value());
        }
        writer.EndObject();
    } else {
        static_assert(IsSyncRecord<Value>::value, "no JSON rule for this type");
        writer.BeginObject();
        std::apply(
            [&](const auto&... field) {
                (
                    [&] {
                        const auto& member = value.*(field.Member);
                        if constexpr (IsOptional<std::decay_t<decltype(member)>>::value) {
                            if (!member && field.Rule == SyncJsonRule::OmitWhenAbsent)
                                return;
                        }
                        writer.Key(field.Key);
                        WriteValue(writer, member);
                    }(),
                    ...);
            },
            SyncJsonFields<Value>::Fields);
        writer.EndObject();
    }
}

} // namespace detail

// Reads and writes the service's documents. Stateless and safe to use from any thread.
class SyncJsonContext {
public:
    // Reads a UTF-8 JSON document as a T: a record (the document must be an object) or a list of records (an
    // array). A top-level null gives no value. Throws InvalidDataException, naming the offending place, when the
    // document breaks any reading rule; no partly filled value is ever returned.
    template <typename T>
    static std::optional<T> Read(std::string_view utf8) {
        detail::SyncJson json;
        try {
            json = detail::SyncJson::parse(utf8.begin(), utf8.end());
        } catch (const detail::SyncJson::exception& error) {
            throw InvalidDataException(std::string("Invalid JSON document: ") + error.what());
        }
        if (json.is_null())
            return std::nullopt;
        T value{};
        detail::ReadValue(json, value, std::string());
        return value;
    }

    // Reads a value already parsed (a record nested in a larger document).
    template <typename T>
    static T ReadValue(const nlohmann::ordered_json& json, const std::string& where) {
        T value{};
        detail::ReadValue(json, value, where);
        return value;
    }

    // The compact UTF-8 JSON text of a record or a list of records.
    template <typename T>
    static std::string Write(const T& value) {
        JsonWriter writer(JsonStyle::ServiceBody);
        detail::WriteValue(writer, value);
        return writer.Take();
    }

    // Writes a value into a document being built.
    template <typename T>
    static void WriteValue(JsonWriter& writer, const T& value) {
        detail::WriteValue(writer, value);
    }
};

} // namespace vantorel
