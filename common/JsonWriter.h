#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// The three forms of JSON the program writes. All three share the escaping and the number form below.
enum class JsonStyle {
    // Settings files: each key on its own line, two blanks of indentation per level, one blank after a key's
    // colon, the platform's line break; an empty list or map stays on its key's line as [] or {}. A number that
    // is not finite cannot be written.
    Settings,
    // Cache records: compact (no white space at all); NaN and the infinities are written as the strings "NaN",
    // "Infinity" and "-Infinity".
    CacheRecord,
    // Bodies sent to the service: compact, with the same rule for numbers that are not finite.
    ServiceBody,
};

// A small streaming JSON writer. Numbers are written in their shortest round-trip form (1280, 1, 1.25, 1E+16,
// 1E-05: an exponent is used from 10^15 up, or below 10^-4, with a sign and at least two digits). Texts are UTF-8
// and escaped as: \\ \n \r \t, and every other character outside printable ASCII, and " < > & ' + `, as \uXXXX
// with four upper-case hex digits (characters beyond U+FFFF as their two UTF-16 surrogates). Byte sequences that
// are not valid UTF-8 are written as the replacement character U+FFFD.
//
// Misuse (a value where a key is due, unbalanced ends) throws std::logic_error; a number that is not finite in
// the Settings style throws InvalidDataException, so a caller can refuse to replace a file with an incomplete one.
class JsonWriter {
public:
    explicit JsonWriter(JsonStyle style = JsonStyle::CacheRecord);

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);

    JsonWriter& Null();
    JsonWriter& Bool(bool value);
    JsonWriter& Int(std::int64_t value);
    JsonWriter& Double(double value);
    JsonWriter& String(std::string_view utf8);
    // A number given as its JSON text (as read from a document), written unchanged so that "1.50" stays "1.50".
    // The caller vouches that the text is a valid JSON number.
    JsonWriter& Number(std::string_view jsonNumber);

    JsonWriter& Double(const std::optional<double>& value) { return value ? Double(*value) : Null(); }
    JsonWriter& Int(const std::optional<std::int32_t>& value) { return value ? Int(*value) : Null(); }
    JsonWriter& Int(const std::optional<std::int64_t>& value) { return value ? Int(*value) : Null(); }
    JsonWriter& String(const std::optional<std::string>& value) { return value ? String(*value) : Null(); }
    JsonWriter& String(const char* utf8) { return String(std::string_view(utf8)); }
    JsonWriter& String(const std::string& utf8) { return String(std::string_view(utf8)); }

    JsonStyle Style() const noexcept { return m_style; }
    // True when every opened object and array has been closed and one top-level value was written.
    bool IsComplete() const noexcept { return m_stack.empty() && m_topLevelDone; }
    const std::string& Text() const noexcept { return m_out; }
    std::string Take();

    // The line break of settings files: "\r\n" on Windows, "\n" elsewhere.
    static std::string_view PlatformNewline() noexcept;

    // Appends the escaped form of a UTF-8 text (without the surrounding quotes).
    static void AppendEscaped(std::string& out, std::string_view utf8);
    // Appends the shortest round-trip form of a finite double; throws InvalidDataException for NaN or infinity.
    static void AppendNumber(std::string& out, double value);
    static std::string FormatNumber(double value);

private:
    struct Level {
        bool IsObject;
        bool HasItems;
    };

    void BeforeValue();
    void NewLineAndIndent(std::size_t depth);
    void Close(bool isObject);

    JsonStyle m_style;
    std::string m_out;
    std::vector<Level> m_stack;
    bool m_keyPending = false;
    bool m_topLevelDone = false;
};

} // namespace vantorel
