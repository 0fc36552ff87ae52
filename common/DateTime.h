#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

struct DateText;

// Whether a DateTime is a UTC time, a local time of this machine, or a wall-clock time of unknown zone.
enum class DateTimeKind { Unspecified, Utc, Local };

// A date and time with 100-nanosecond ticks counted from 0001-01-01 00:00:00 and a kind. Files store times in
// this form (ticks, and ISO texts with up to seven fraction digits); QDateTime keeps milliseconds only.
// Local conversions use the C library's time zone (TZ), as the rest of the program does.
class DateTime {
public:
    static constexpr std::int64_t TicksPerMicrosecond = 10;
    static constexpr std::int64_t TicksPerMillisecond = 10'000;
    static constexpr std::int64_t TicksPerSecond = 10'000'000;
    static constexpr std::int64_t TicksPerMinute = 60 * TicksPerSecond;
    static constexpr std::int64_t TicksPerHour = 60 * TicksPerMinute;
    static constexpr std::int64_t TicksPerDay = 24 * TicksPerHour;
    // 9999-12-31 23:59:59.9999999
    static constexpr std::int64_t MaxTicks = 3'155'378'975'999'999'999;
    // 1970-01-01 00:00:00
    static constexpr std::int64_t UnixEpochTicks = 621'355'968'000'000'000;

    // The zero date (0001-01-01 00:00:00), unspecified kind.
    constexpr DateTime() noexcept = default;
    // Throws std::out_of_range for ticks outside [0, MaxTicks].
    DateTime(std::int64_t ticks, DateTimeKind kind);

    // Throws std::out_of_range for an invalid date or time of day.
    static DateTime FromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              std::int64_t fractionTicks = 0, DateTimeKind kind = DateTimeKind::Unspecified);
    // A UTC time from a POSIX time (seconds and nanoseconds since 1970); precision below 100 ns is dropped.
    static DateTime FromUnixTime(std::int64_t seconds, std::int64_t nanoseconds = 0);

    static DateTime UtcNow();
    static DateTime Now(); // local

    std::int64_t Ticks() const noexcept { return m_ticks; }
    DateTimeKind Kind() const noexcept { return m_kind; }

    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const noexcept { return static_cast<int>(m_ticks / TicksPerHour % 24); }
    int Minute() const noexcept { return static_cast<int>(m_ticks / TicksPerMinute % 60); }
    int Second() const noexcept { return static_cast<int>(m_ticks / TicksPerSecond % 60); }
    int Millisecond() const noexcept { return static_cast<int>(m_ticks / TicksPerMillisecond % 1000); }
    // The fraction of the second in ticks, 0 to 9,999,999.
    std::int64_t FractionTicks() const noexcept { return m_ticks % TicksPerSecond; }

    // The same instant in UTC (a UTC value unchanged; an unspecified value is taken as local). A local wall time
    // that the fall-back of daylight saving repeats is taken as its first occurrence, so a zoned text read with
    // ParseIso can come back an hour off: read such texts with ParseHeaderDate and take AsUtc instead.
    DateTime ToUniversalTime() const;
    // The same instant in local time (a local value unchanged; an unspecified value is taken as UTC).
    DateTime ToLocalTime() const;
    // Offset of local time from UTC at this instant, in ticks (a UTC or unspecified value is taken as UTC, a
    // local one as local).
    std::int64_t LocalOffsetTicks() const;

    DateTime AddTicks(std::int64_t ticks) const { return DateTime(m_ticks + ticks, m_kind); }

    // The ISO 8601 text: date, "T", time with the fraction of the second to at most seven digits and its trailing
    // zeros dropped (no point when it is zero), then "Z" for UTC, the offset ("+02:00") for local, nothing for
    // an unspecified kind.
    std::string ToIsoString() const;

    // Reads an ISO 8601 date and time: "yyyy-MM-dd", optionally "T" (or a blank) and "HH:mm", ":ss" and a fraction
    // of any length (digits beyond the seventh are dropped), then optionally "Z" (a UTC value) or an offset
    // "+hh:mm", "+hhmm" or "+hh" (converted to a local value); without either the kind is unspecified. Anything
    // else, or an invalid date or time, gives no value.
    static std::optional<DateTime> ParseIso(std::string_view text);

    // Reads a date text of a frame header (DATE-OBS and the like), leniently: white space around it is ignored;
    // "yyyy-MM-dd", optionally followed by "T" or a blank and "HH:mm", ":ss" and "." with a fraction of any length
    // (digits beyond the seventh are dropped), then optionally "Z" or an offset "+hh:mm", "+hhmm" or "+hh".
    // Letters are upper case only. The result keeps the wall-clock reading apart from the zone, so that each
    // caller applies its own rule to a text without zone. Anything else gives no value.
    static std::optional<DateText> ParseHeaderDate(std::string_view text);

    // Ticks and kind equal.
    friend bool operator==(const DateTime&, const DateTime&) = default;

private:
    std::int64_t m_ticks = 0;
    DateTimeKind m_kind = DateTimeKind::Unspecified;
};

// A date and time as a text wrote it: the wall-clock reading and the zone the text named, if any.
struct DateText {
    // The date and time as written, unspecified kind.
    DateTime Wall;
    // Offset of the written time from UTC in ticks ("Z" gives 0); none when the text named no zone.
    std::optional<std::int64_t> OffsetTicks;

    bool HasZone() const noexcept { return OffsetTicks.has_value(); }
    // Ticks of the instant in UTC, a text without zone taken as UTC. Near the ends of the calendar an offset can
    // carry this outside [0, DateTime::MaxTicks].
    std::int64_t UtcTicks() const noexcept { return Wall.Ticks() - OffsetTicks.value_or(0); }
    // The instant as a UTC time, a text without zone taken as UTC; none outside the calendar's range.
    std::optional<DateTime> AsUtc() const;
    // A zoned text as this machine's local time; a text without zone as its wall-clock reading, unspecified kind.
    std::optional<DateTime> AsLocalOrUnspecified() const;

    friend bool operator==(const DateText&, const DateText&) = default;
};

// A file's length and last-write time, read with one stat call (the time with its full sub-second precision).
struct FileStamp {
    std::int64_t Size = 0;
    DateTime LastWriteUtc;
};

// The stamp of the regular file at `path` (symbolic links followed), or none when there is no such file or it
// cannot be examined.
std::optional<FileStamp> ReadFileStamp(const std::string& path);

} // namespace vantorel
