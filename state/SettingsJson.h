#pragma once

#include "common/DateTime.h"
#include "common/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reading rules of the settings files ("uploader.json", "sync.json", "sync-token.json"); they are written with
// JsonWriter's Settings style. Every reader throws InvalidDataException for a value of the wrong kind, so that
// one bad value discards the whole file.
namespace vantorel::SettingsJson {

using Json = nlohmann::ordered_json;

// Parses UTF-8 text (a leading byte-order mark is skipped). Standard JSON only: comments and trailing commas are
// errors. Throws InvalidDataException.
Json Parse(std::string_view utf8);

// A JSON number (a quoted number, null or anything else is an error).
double ReadDouble(const Json& value);
std::optional<double> ReadOptionalDouble(const Json& value); // null gives none
bool ReadBool(const Json& value);
// A whole JSON number within the range (no fraction, no exponent).
std::int32_t ReadInt32(const Json& value);
std::int64_t ReadInt64(const Json& value);
// A JSON string; null gives none.
std::optional<std::string> ReadText(const Json& value);
// An ISO 8601 string (DateTime::ParseIso); null or a text that is no date is an error.
DateTime ReadDateTime(const Json& value);

// Writes a time as its ISO text.
void WriteDateTime(JsonWriter& writer, const DateTime& value);

} // namespace vantorel::SettingsJson
