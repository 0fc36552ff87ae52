/*
 * Turns the JSON text of a settings file into a DOM and converts single values from it with strict
 * kind checks. Parse runs first, and its result is handed value by value to the readers. Each
 * failure ends as an InvalidDataException, whether it came from the JSON library or from
 * WrongKind, so a caller has one exception type to catch.
 */
#include "state/SettingsJson.h"

#include "common/Errors.h"

#include <limits>

namespace vantorel::SettingsJson {

namespace {

[[noreturn]] void WrongKind(const char* expected) {
    throw InvalidDataException(std::string("Settings value is not ") + expected);
}

template <typename Int>
Int ReadInteger(const Json& value) {
    // The parser stores a whole number without a minus sign as unsigned and a negative one as
    // signed, so each needs its own range check. For Int32, 3000000000 exceeds 2147483647 and
    // falls through to WrongKind; 1.0 is a float and enters neither branch.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return static_cast<Int>(v);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max())
            return static_cast<Int>(v);
    }
    WrongKind("a whole number in range");
}

} // namespace

Json Parse(std::string_view utf8) {
    if (utf8.starts_with("\xEF\xBB\xBF"))
        utf8.remove_prefix(3);
    try {
        // No callback, exceptions on, comments not ignored.
        return Json::parse(utf8.begin(), utf8.end(), nullptr, true, false);
    } catch (const nlohmann::json::exception& e) {
        throw InvalidDataException(std::string("Not valid JSON: ") + e.what());
    }
}

double ReadDouble(const Json& value) {
    if (!value.is_number())
        WrongKind("a number");
    return value.get<double>();
}

std::optional<double> ReadOptionalDouble(const Json& value) {
    if (value.is_null())
        return std::nullopt;
    return ReadDouble(value);
}

bool ReadBool(const Json& value) {
    if (!value.is_boolean())
        WrongKind("true or false");
    return value.get<bool>();
}

std::int32_t ReadInt32(const Json& value) {
    return ReadInteger<std::int32_t>(value);
}

std::int64_t ReadInt64(const Json& value) {
    return ReadInteger<std::int64_t>(value);
}

std::optional<std::string> ReadText(const Json& value) {
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        WrongKind("a string");
    return value.get<std::string>();
}

DateTime ReadDateTime(const Json& value) {
    if (!value.is_string())
        WrongKind("a date and time");
    // get_ref borrows the string inside the value, so nothing is copied for parsing.
    const auto parsed = DateTime::ParseIso(value.get_ref<const std::string&>());
    if (!parsed)
        WrongKind("a date and time");
    return *parsed;
}

void WriteDateTime(JsonWriter& writer, const DateTime& value) {
    writer.String(value.ToIsoString());
}

} // namespace vantorel::SettingsJson
