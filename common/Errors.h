#pragma once

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel {

// What went wrong, independent of the message wording.
enum class FailureKind {
    InvalidData,     // the file's content is damaged or inconsistent
    NotSupported,    // a valid file that uses something this program does not read
    MissingKey,      // a required header key is absent
    MalformedNumber, // a value that must be a number is not one
    IndexOutOfRange, // a dimension or index outside what the data allow
    InputOutput,     // the file could not be opened or read
};

// Base of every failure the engine and the local state raise. Carries a kind, a plain English message and the
// place it was thrown (for crash reports).
class VantorelError : public std::runtime_error {
public:
    VantorelError(FailureKind kind, const std::string& message,
                  std::source_location where = std::source_location::current())
        : std::runtime_error(message), m_kind(kind), m_where(where) {}

    FailureKind Kind() const noexcept { return m_kind; }
    const std::source_location& Where() const noexcept { return m_where; }
    // The short type name that a failed frame's error text starts with.
    virtual const char* TypeName() const noexcept = 0;

private:
    FailureKind m_kind;
    std::source_location m_where;
};

#define VANTOREL_DECLARE_ERROR(Name, KindValue)                                                                        \
    class Name : public VantorelError {                                                                                \
    public:                                                                                                            \
        explicit Name(const std::string& message, std::source_location where = std::source_location::current())        \
            : VantorelError(KindValue, message, where) {}                                                              \
        const char* TypeName() const noexcept override { return #Name; }                                               \
    }

VANTOREL_DECLARE_ERROR(InvalidDataException, FailureKind::InvalidData);
VANTOREL_DECLARE_ERROR(NotSupportedException, FailureKind::NotSupported);
VANTOREL_DECLARE_ERROR(KeyNotFoundException, FailureKind::MissingKey);
VANTOREL_DECLARE_ERROR(FormatException, FailureKind::MalformedNumber);
VANTOREL_DECLARE_ERROR(IndexOutOfRangeException, FailureKind::IndexOutOfRange);
VANTOREL_DECLARE_ERROR(IOException, FailureKind::InputOutput);

#undef VANTOREL_DECLARE_ERROR

// The short type name of any exception: the project's own names for its failures, "OutOfMemoryException" for
// an allocation failure, and a readable name for anything else.
std::string FailureTypeName(const std::exception& error);

// "TypeName: message", the text a failed frame records.
std::string FailureText(const std::exception& error);

// The same for the exception in flight (call inside a catch block); unknown throws give "Exception: Unknown
// failure".
std::string CurrentFailureText();

} // namespace vantorel
