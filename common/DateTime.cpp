/*
 * Converts between 100-nanosecond tick counts, calendar fields, POSIX times and ISO texts.
 * Calendar fields are not stored: they are derived from the tick count through a day number
 * relative to 1970. Zone conversions reduce the ticks to whole seconds, ask the C library for the
 * offset at that second and add or subtract it. Both text readers share one parser, which keeps
 * the wall-clock reading apart from the written zone; DateText then combines the two.
 */
#include "common/DateTime.h"

#include "common/Numeric.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace vantorel {

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant, "chrono-Compatible Low-Level Date Algorithms").
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // January and February count towards the previous year, so a leap day is the last day of its
    // year and shifts no later month.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are moved down by 399 first to land in
    // the right 400-year block.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March. Five months from March hold 153 days: 1 April gives
    // (153 * 1 + 2) / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    int Year;
    int Month;
    int Day;
};

// The inverse of DaysFromCivil, for a day number relative to 1970-01-01. For z = 0 the block is 4,
// the year within it 369 and the day of the March-based year 306, which gives month 1, day 1 and,
// after the January correction, 1970.
constexpr Civil CivilFromDays(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives a year from 0 to 399
    // even on a block's last day.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Days from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDays = 719162;
// Ties the day and tick epochs together at compile time; changing one alone stops the build.
static_assert(kEpochDays * DateTime::TicksPerDay == DateTime::UnixEpochTicks);
static_assert(DaysFromCivil(1, 1, 1) == -kEpochDays);

bool IsLeapYear(int year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table unchecked; callers test it first.
int DaysInMonth(int year, int month) noexcept {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Rounds towards negative infinity, where plain division rounds towards zero: -1 by 100 gives -1,
// not 0. The divisor must not be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Offset of local time from UTC, in seconds, at a UTC instant given as POSIX seconds.
std::int64_t LocalOffsetAtUtc(std::int64_t unixSeconds) {
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

// Offset of local time from UTC, in seconds, for a local wall-clock time given as seconds since 1970 "as if UTC".
// A wall time that a daylight-saving change skips or repeats is resolved the way mktime does.
std::int64_t LocalOffsetAtWall(std::int64_t wallSeconds) {
    // The wall seconds are split into fields without any zone shift, and mktime then reads those
    // fields as local time.
    const auto t = static_cast<std::time_t>(wallSeconds);
    std::tm wall{};
    if (!gmtime_r(&t, &wall))
        return 0;
    // A negative flag lets the C library decide whether daylight saving applies; the 0 left by
    // gmtime_r would claim standard time.
    wall.tm_isdst = -1;
    const std::time_t utc = std::mktime(&wall);
    // -1 marks a failure but is also the valid second before 1970, so in both cases the offset is
    // looked up as if the wall time were UTC.
    if (utc == static_cast<std::time_t>(-1))
        return LocalOffsetAtUtc(wallSeconds);
    return LocalOffsetAtUtc(utc);
}

// Flooring keeps a time before 1970 in its own second: half a second before the epoch belongs to
// second -1, not 0.
std::int64_t UnixSecondsOf(std::int64_t ticks) noexcept {
    return FloorDiv(ticks - DateTime::UnixEpochTicks, DateTime::TicksPerSecond);
}

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Reads exactly `count` digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    // On failure the position stays where it was, though value may already hold some of the
    // digits.
    if (pos + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (!IsDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

} // namespace

// Factories and conversions here end in this constructor, so its range check also covers their
// results.
DateTime::DateTime(std::int64_t ticks, DateTimeKind kind) : m_ticks(ticks), m_kind(kind) {
    if (ticks < 0 || ticks > MaxTicks)
        throw std::out_of_range("The time lies outside 0001-01-01 to 9999-12-31");
}

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second, std::int64_t fractionTicks,
                             DateTimeKind kind) {
    // The month is tested before DaysInMonth uses it as an index. A second of 60 is refused, so
    // leap seconds cannot be represented.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || fractionTicks < 0 ||
        fractionTicks >= TicksPerSecond)
        throw std::out_of_range("Invalid date or time of day");
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochDays;
    return DateTime(days * TicksPerDay + hour * TicksPerHour + minute * TicksPerMinute + second * TicksPerSecond +
                        fractionTicks,
                    kind);
}

DateTime DateTime::FromUnixTime(std::int64_t seconds, std::int64_t nanoseconds) {
    return DateTime(UnixEpochTicks + seconds * TicksPerSecond + FloorDiv(nanoseconds, 100), DateTimeKind::Utc);
}

DateTime DateTime::UtcNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return FromUnixTime(now.tv_sec, now.tv_nsec);
}

DateTime DateTime::Now() {
    return UtcNow().ToLocalTime();
}

int DateTime::Year() const {
    return CivilFromDays(m_ticks / TicksPerDay - kEpochDays).Year;
}

int DateTime::Month() const {
    return CivilFromDays(m_ticks / TicksPerDay - kEpochDays).Month;
}

int DateTime::Day() const {
    return CivilFromDays(m_ticks / TicksPerDay - kEpochDays).Day;
}

std::int64_t DateTime::LocalOffsetTicks() const {
    const std::int64_t seconds = UnixSecondsOf(m_ticks);
    // The ticks of a local value count wall-clock time, not UTC, so the kind decides which lookup
    // fits.
    return (m_kind == DateTimeKind::Local ? LocalOffsetAtWall(seconds) : LocalOffsetAtUtc(seconds)) * TicksPerSecond;
}

DateTime DateTime::ToUniversalTime() const {
    if (m_kind == DateTimeKind::Utc)
        return *this;
    // An unspecified value gets here too and is read as local wall time.
    const std::int64_t offset = LocalOffsetAtWall(UnixSecondsOf(m_ticks)) * TicksPerSecond;
    std::int64_t ticks = m_ticks - offset;
    // Near the ends of the calendar the offset can push the result out of range; it is clamped so
    // that the constructor does not throw.
    ticks = ticks < 0 ? 0 : ticks > MaxTicks ? MaxTicks : ticks;
    return DateTime(ticks, DateTimeKind::Utc);
}

DateTime DateTime::ToLocalTime() const {
    if (m_kind == DateTimeKind::Local)
        return *this;
    const std::int64_t offset = LocalOffsetAtUtc(UnixSecondsOf(m_ticks)) * TicksPerSecond;
    std::int64_t ticks = m_ticks + offset;
    ticks = ticks < 0 ? 0 : ticks > MaxTicks ? MaxTicks : ticks;
    return DateTime(ticks, DateTimeKind::Local);
}

std::string DateTime::ToIsoString() const {
    const Civil date = CivilFromDays(m_ticks / TicksPerDay - kEpochDays);
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", date.Year, date.Month, date.Day,
                               Hour(), Minute(), Second());
    std::string text(buffer, static_cast<std::size_t>(length));
    if (std::int64_t fraction = FractionTicks(); fraction != 0) {
        // Padding to seven digits keeps the place value: 5,000,000 ticks give ".5000000" and then
        // ".5", while 5 ticks give ".0000005". The trimming loop stops before the point because
        // the fraction is not zero.
        length = std::snprintf(buffer, sizeof buffer, ".%07lld", static_cast<long long>(fraction));
        std::string digits(buffer, static_cast<std::size_t>(length));
        while (digits.back() == '0')
            digits.pop_back();
        text += digits;
    }
    if (m_kind == DateTimeKind::Utc) {
        text += 'Z';
    } else if (m_kind == DateTimeKind::Local) {
        const std::int64_t offsetMinutes = LocalOffsetTicks() / TicksPerMinute;
        // The sign is split off first so that hours and minutes both print as positive: -210
        // minutes become "-03:30".
        const std::int64_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        length = std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", offsetMinutes < 0 ? '-' : '+',
                               static_cast<long long>(magnitude / 60), static_cast<long long>(magnitude % 60));
        text.append(buffer, static_cast<std::size_t>(length));
    }
    return text;
}

namespace {

// The two spellings the date reader takes: the program's own ISO texts may use lower-case "t" and "z" and a comma
// before the fraction; header texts take upper-case letters and a point only.
enum class DateGrammar { Iso, Header };

struct ParsedDate {
    DateText Text;
    bool IsZulu = false; // the zone was written "Z", not as an offset
};

// Reads the text once from left to right, each optional part only after the one before it. The
// grammar changes only which letters and fraction separators are accepted.
std::optional<ParsedDate> ParseDateText(std::string_view text, DateGrammar grammar) {
    const bool lenientLetters = grammar == DateGrammar::Iso;
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t fraction = 0;
    // Each separator is read only after the position is checked against the end, so a short text
    // fails instead of being read past its end.
    if (!ReadDigits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
        !ReadDigits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' || !ReadDigits(text, pos, 2, day))
        return std::nullopt;
    bool hasTime = false;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ' || (lenientLetters && text[pos] == 't'))) {
        ++pos;
        hasTime = true;
        if (!ReadDigits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
            !ReadDigits(text, pos, 2, minute))
            return std::nullopt;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            if (!ReadDigits(text, pos, 2, second))
                return std::nullopt;
            if (pos < text.size() && (text[pos] == '.' || (lenientLetters && text[pos] == ','))) {
                ++pos;
                std::size_t digits = 0;
                while (pos < text.size() && IsDigit(text[pos])) {
                    // Digits past the seventh are counted and skipped but not added, which also
                    // keeps a long fraction from overflowing.
                    if (digits < 7)
                        fraction = fraction * 10 + (text[pos] - '0');
                    ++digits;
                    ++pos;
                }
                if (digits == 0)
                    return std::nullopt;
                // Scales a short fraction up to ticks: ".25" is read as 25 and becomes 2,500,000.
                for (std::size_t k = digits; k < 7; ++k)
                    fraction *= 10;
            }
        }
    }
    std::optional<std::int64_t> offsetTicks;
    bool isZulu = false;
    // A zone needs a time before it; after a bare date a "Z" stays unread and the end check
    // refuses the text.
    if (hasTime && pos < text.size()) {
        const char c = text[pos];
        if (c == 'Z' || (lenientLetters && c == 'z')) {
            ++pos;
            offsetTicks = 0;
            isZulu = true;
        } else if (c == '+' || c == '-') {
            ++pos;
            int offsetHours = 0, offsetMinutes = 0;
            if (!ReadDigits(text, pos, 2, offsetHours))
                return std::nullopt;
            // Minutes may be left out entirely, but once anything follows the hours two digits are
            // required, so "+02:" fails.
            if (pos < text.size()) {
                if (text[pos] == ':')
                    ++pos;
                if (!ReadDigits(text, pos, 2, offsetMinutes))
                    return std::nullopt;
            }
            if (offsetHours > 14 || offsetMinutes > 59)
                return std::nullopt;
            offsetTicks = (offsetHours * 60 + offsetMinutes) * DateTime::TicksPerMinute * (c == '-' ? -1 : 1);
        }
    }
    if (pos != text.size())
        return std::nullopt;
    // Checked here so that a bad date gives no value instead of an exception from FromParts.
    // Digits cannot yield negative numbers, and four of them cannot exceed year 9999.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    return ParsedDate{{DateTime::FromParts(year, month, day, hour, minute, second, fraction), offsetTicks}, isZulu};
}

} // namespace

std::optional<DateTime> DateTime::ParseIso(std::string_view text) {
    const auto parsed = ParseDateText(text, DateGrammar::Iso);
    if (!parsed)
        return std::nullopt;
    // "Z" gives a UTC value, whereas "+00:00" names the same instant but gives a local one.
    if (parsed->IsZulu)
        return parsed->Text.AsUtc();
    return parsed->Text.AsLocalOrUnspecified();
}

std::optional<DateText> DateTime::ParseHeaderDate(std::string_view text) {
    auto parsed = ParseDateText(TrimAscii(text), DateGrammar::Header);
    if (!parsed)
        return std::nullopt;
    return parsed->Text;
}

std::optional<DateTime> DateText::AsUtc() const {
    const std::int64_t ticks = UtcTicks();
    if (ticks < 0 || ticks > DateTime::MaxTicks)
        return std::nullopt;
    return DateTime(ticks, DateTimeKind::Utc);
}

std::optional<DateTime> DateText::AsLocalOrUnspecified() const {
    if (!HasZone())
        return Wall;
    // The written offset only fixes the instant; the result carries this machine's offset, not the
    // one in the text.
    const auto utc = AsUtc();
    if (!utc)
        return std::nullopt;
    return utc->ToLocalTime();
}

std::optional<FileStamp> ReadFileStamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // A file system can hold times beyond the calendar's range; such a file is reported as having
    // no stamp.
    try {
        return FileStamp{static_cast<std::int64_t>(info.st_size),
                         DateTime::FromUnixTime(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)};
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

} // namespace vantorel
