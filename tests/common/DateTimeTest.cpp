/*
 * Pins down DateTime's tick arithmetic, its ISO text in both directions, header dates that keep
 * wall time and zone apart, conversion between local and UTC time, and the stamp read from a file.
 * Tests that depend on local time first create a TimeZone object, which holds TZ at a fixed rule
 * until the end of the scope, so the machine's own zone doesn't matter. The case tables are built
 * before the test bodies run; formatting and parsing happen inside the bodies, under the zone set
 * there.
 */
#include "common/DateTime.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

using namespace vantorel;

namespace {

// Sets the C library's time zone for one test and restores it afterwards.
class TimeZone {
public:
    // TZ belongs to the whole process, so no other thread may work with local time while such an
    // object lives. Nested objects work because they are destroyed in reverse order.
    explicit TimeZone(const char* tz) {
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid after setenv.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again; localtime_r, for one, is not required to do so by
        // itself.
        tzset();
    }
    // A variable that was absent is removed rather than set to empty text, since an empty TZ
    // selects UTC and not the system's zone.
    ~TimeZone() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty string.
    std::optional<std::string> m_old;
};

// POSIX rules count offsets westward, so CET-1 is one hour ahead of UTC. M3.5.0 is the last Sunday
// of March and M10.5.0/3 the last Sunday of October at 03:00. Written out this way, the rule needs
// no zone database.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// Five hours behind UTC, with summer time from the second Sunday of March to the first Sunday of
// November.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

// A tick is 100 nanoseconds, so a second holds 10,000,000 of them.
TEST(DateTime, TicksCountFromYearOne) {
    EXPECT_EQ(DateTime().Ticks(), 0);
    EXPECT_EQ(DateTime::FromParts(1970, 1, 1).Ticks(), DateTime::UnixEpochTicks);
    EXPECT_EQ(DateTime::FromParts(9999, 12, 31, 23, 59, 59, 9'999'999).Ticks(), DateTime::MaxTicks);
    // One second and 999,999,999 ns make 10,000,000 + 9,999,999 ticks; the last 99 ns are cut off,
    // not rounded up.
    EXPECT_EQ(DateTime::FromUnixTime(1, 999'999'999).Ticks(), DateTime::UnixEpochTicks + 19'999'999);
    const DateTime t = DateTime::FromParts(2024, 2, 29, 13, 14, 15, 1'234'567, DateTimeKind::Utc);
    EXPECT_EQ(t.Year(), 2024);
    EXPECT_EQ(t.Month(), 2);
    EXPECT_EQ(t.Day(), 29);
    EXPECT_EQ(t.Hour(), 13);
    EXPECT_EQ(t.Minute(), 14);
    EXPECT_EQ(t.Second(), 15);
    // 1,234,567 ticks are 123.4567 ms, of which Millisecond keeps the whole part and FractionTicks
    // everything below the second.
    EXPECT_EQ(t.Millisecond(), 123);
    EXPECT_EQ(t.FractionTicks(), 1'234'567);
    // 2023 has no 29 February; an impossible date throws instead of rolling over to March.
    EXPECT_THROW(DateTime::FromParts(2023, 2, 29), std::out_of_range);
    EXPECT_THROW(DateTime(-1, DateTimeKind::Utc), std::out_of_range);
}

struct IsoWriteCase {
    const char* name;
    DateTime value;
    const char* expected;
};

void PrintTo(const IsoWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class DateTimeIsoWriteTest : public ::testing::TestWithParam<IsoWriteCase> {};

// Berlin time matters to the Local cases, whose offset is worked out when the text is written.
TEST_P(DateTimeIsoWriteTest, WritesIsoText) {
    TimeZone zone(kBerlin);
    EXPECT_EQ(GetParam().value.ToIsoString(), GetParam().expected);
}

// The kind decides the ending: Z for Utc, nothing for Unspecified, and for Local the offset in
// force on that date, +02:00 in July and +01:00 in January. The fraction loses its trailing zeros,
// so 1,230,000 ticks become .123 and a single tick .0000001; with no fraction the point goes too.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeIsoWriteTest,
    ::testing::Values(IsoWriteCase{"SevenDigits",
                                   DateTime::FromParts(2026, 10, 12, 20, 47, 14, 1'234'567, DateTimeKind::Utc),
                                   "2026-10-12T20:47:14.1234567Z"},
                      IsoWriteCase{"TrailingZerosDropped",
                                   DateTime::FromParts(2026, 10, 12, 20, 47, 14, 1'230'000, DateTimeKind::Utc),
                                   "2026-10-12T20:47:14.123Z"},
                      IsoWriteCase{"NoFraction", DateTime::FromParts(2026, 10, 12, 20, 47, 14, 0, DateTimeKind::Utc),
                                   "2026-10-12T20:47:14Z"},
                      IsoWriteCase{"OneTick", DateTime::FromParts(2026, 1, 2, 3, 4, 5, 1, DateTimeKind::Unspecified),
                                   "2026-01-02T03:04:05.0000001"},
                      IsoWriteCase{"ZeroDate", DateTime(), "0001-01-01T00:00:00"},
                      IsoWriteCase{"LocalSummer",
                                   DateTime::FromParts(2026, 7, 1, 12, 0, 0, 5'000'000, DateTimeKind::Local),
                                   "2026-07-01T12:00:00.5+02:00"},
                      IsoWriteCase{"LocalWinter", DateTime::FromParts(2026, 1, 15, 8, 30, 0, 0, DateTimeKind::Local),
                                   "2026-01-15T08:30:00+01:00"},
                      IsoWriteCase{"Largest", DateTime(DateTime::MaxTicks, DateTimeKind::Unspecified),
                                   "9999-12-31T23:59:59.9999999"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DateTime, NegativeOffsetIsWrittenWithMinus) {
    TimeZone zone(kNewYork);
    EXPECT_EQ(DateTime::FromParts(2026, 1, 15, 8, 30, 0, 0, DateTimeKind::Local).ToIsoString(),
              "2026-01-15T08:30:00-05:00");
    // This zone takes over from New York until the end of the test. The minus again means east of
    // UTC, and the half hour checks that the offset's minutes are written.
    TimeZone india("IST-5:30");
    EXPECT_EQ(DateTime::FromParts(2026, 1, 15, 8, 30, 0, 0, DateTimeKind::Local).ToIsoString(),
              "2026-01-15T08:30:00+05:30");
}

// An expected value of nullopt marks a text that must be refused.
struct IsoParseCase {
    const char* name;
    const char* text;
    std::optional<DateTime> expected;
};

void PrintTo(const IsoParseCase& c, std::ostream* os) {
    *os << c.text;
}

class DateTimeIsoParseTest : public ::testing::TestWithParam<IsoParseCase> {};

TEST_P(DateTimeIsoParseTest, Parses) {
    TimeZone zone(kBerlin);
    EXPECT_EQ(DateTime::ParseIso(GetParam().text), GetParam().expected);
}

// A numeric offset, even +0000, moves the time to the local clock: 18:47 at +0000 becomes 20:47 in
// Berlin, and 13:47 at -05:00 is the same instant. A Z keeps the UTC clock time, and a text
// without a zone keeps its time as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTimeIsoParseTest,
    ::testing::Values(IsoParseCase{"Utc", "2026-10-12T20:47:14.1234567Z",
                                   DateTime::FromParts(2026, 10, 12, 20, 47, 14, 1'234'567, DateTimeKind::Utc)},
                      IsoParseCase{"Unspecified", "2026-10-12T20:47:14.5",
                                   DateTime::FromParts(2026, 10, 12, 20, 47, 14, 5'000'000, DateTimeKind::Unspecified)},
                      IsoParseCase{"EighthDigitDropped", "2026-10-12T20:47:14.123456789Z",
                                   DateTime::FromParts(2026, 10, 12, 20, 47, 14, 1'234'567, DateTimeKind::Utc)},
                      IsoParseCase{"DateOnly", "2026-10-12", DateTime::FromParts(2026, 10, 12)},
                      IsoParseCase{"NoSeconds", "2026-10-12T20:47", DateTime::FromParts(2026, 10, 12, 20, 47)},
                      // 18:47 UTC is 20:47 in Berlin's summer time.
                      IsoParseCase{"OffsetBecomesLocal", "2026-10-12T20:47:14+02:00",
                                   DateTime::FromParts(2026, 10, 12, 20, 47, 14, 0, DateTimeKind::Local)},
                      IsoParseCase{"ForeignOffsetBecomesLocal", "2026-10-12T13:47:14-05:00",
                                   DateTime::FromParts(2026, 10, 12, 20, 47, 14, 0, DateTimeKind::Local)},
                      IsoParseCase{"CompactOffset", "2026-10-12T18:47:14+0000",
                                   DateTime::FromParts(2026, 10, 12, 20, 47, 14, 0, DateTimeKind::Local)},
                      IsoParseCase{"BadMonth", "2026-13-01T00:00:00", std::nullopt},
                      IsoParseCase{"BadLeapDay", "2025-02-29", std::nullopt},
                      IsoParseCase{"BadHour", "2026-01-01T24:00", std::nullopt},
                      IsoParseCase{"EmptyFraction", "2026-01-01T00:00:00.", std::nullopt},
                      IsoParseCase{"TrailingText", "2026-01-01T00:00:00Zx", std::nullopt},
                      IsoParseCase{"ShortYear", "26-01-01", std::nullopt}, IsoParseCase{"Empty", "", std::nullopt},
                      IsoParseCase{"Words", "yesterday", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected DateText pairs the wall time with an optional offset. No offset means the text
// named no zone, which is not the same as an offset of 0, as Z gives.
struct HeaderDateCase {
    const char* name;
    const char* text;
    std::optional<DateText> expected;
};

void PrintTo(const HeaderDateCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

// Zone offsets are counted in ticks, so the table builds them from these units.
constexpr std::int64_t kHour = DateTime::TicksPerHour;
constexpr std::int64_t kMinute = DateTime::TicksPerMinute;

class HeaderDateParseTest : public ::testing::TestWithParam<HeaderDateCase> {};

// The wall time must come out as written, whatever the local zone; Berlin's offset must not show
// up in it.
TEST_P(HeaderDateParseTest, ReadsWallTimeAndZoneApart) {
    TimeZone zone(kBerlin);
    EXPECT_EQ(DateTime::ParseHeaderDate(GetParam().text), GetParam().expected);
}

// An offset's sign covers its minutes too: -0530 is minus 330 minutes, not minus five hours plus
// thirty. The limit of fourteen hours is inclusive, so +14 passes and +15:00 is refused. A zone is
// accepted only after a time of day, and second 60 is refused even though leap seconds exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderDateParseTest,
    ::testing::Values(
        HeaderDateCase{"DateOnly", "2024-03-05", DateText{DateTime::FromParts(2024, 3, 5), std::nullopt}},
        HeaderDateCase{"MinutesOnly", "2024-03-05T21:14", DateText{DateTime::FromParts(2024, 3, 5, 21, 14), {}}},
        HeaderDateCase{"BlankForT", "2024-03-05 21:14:07", DateText{DateTime::FromParts(2024, 3, 5, 21, 14, 7), {}}},
        HeaderDateCase{"SevenFractionDigits", "2024-03-05T21:14:07.1234567",
                       DateText{DateTime::FromParts(2024, 3, 5, 21, 14, 7, 1'234'567), {}}},
        HeaderDateCase{"DigitsPastTheSeventhDropped", "2024-03-05T21:14:07.123456789",
                       DateText{DateTime::FromParts(2024, 3, 5, 21, 14, 7, 1'234'567), {}}},
        HeaderDateCase{"ShortFraction", "2024-03-05T21:14:07.5",
                       DateText{DateTime::FromParts(2024, 3, 5, 21, 14, 7, 5'000'000), {}}},
        HeaderDateCase{"Zulu", "2024-03-05T21:14:07Z", DateText{DateTime::FromParts(2024, 3, 5, 21, 14, 7), 0}},
        HeaderDateCase{"OffsetWithColon", "2024-03-05T21:14:07+01:30",
                       DateText{DateTime::FromParts(2024, 3, 5, 21, 14, 7), kHour + 30 * kMinute}},
        HeaderDateCase{"CompactNegativeOffset", "2024-03-05T21:14:07-0530",
                       DateText{DateTime::FromParts(2024, 3, 5, 21, 14, 7), -(5 * kHour + 30 * kMinute)}},
        HeaderDateCase{"HoursOnlyOffset", "2024-03-05T21:14+14",
                       DateText{DateTime::FromParts(2024, 3, 5, 21, 14), 14 * kHour}},
        HeaderDateCase{"WhiteSpaceAround", " \t2024-03-05T21:14:07Z  ",
                       DateText{DateTime::FromParts(2024, 3, 5, 21, 14, 7), 0}},
        HeaderDateCase{"LowerCaseT", "2024-03-05t21:14:07", std::nullopt},
        HeaderDateCase{"LowerCaseZ", "2024-03-05T21:14:07z", std::nullopt},
        HeaderDateCase{"CommaBeforeFraction", "2024-03-05T21:14:07,5", std::nullopt},
        HeaderDateCase{"ZoneWithoutTime", "2024-03-05Z", std::nullopt},
        HeaderDateCase{"OffsetBeyondFourteenHours", "2024-03-05T21:14+15:00", std::nullopt},
        HeaderDateCase{"OffsetWithOneMinuteDigit", "2024-03-05T21:14+01:3", std::nullopt},
        HeaderDateCase{"TAlone", "2024-03-05T", std::nullopt},
        HeaderDateCase{"EmptyFraction", "2024-03-05T21:14:07.", std::nullopt},
        HeaderDateCase{"LeapDayOfACommonYear", "2023-02-29", std::nullopt},
        HeaderDateCase{"Hour24", "2024-03-05T24:00", std::nullopt},
        HeaderDateCase{"LeapSecond", "2024-03-05T23:59:60", std::nullopt},
        HeaderDateCase{"YearZero", "0000-01-01", std::nullopt},
        HeaderDateCase{"SlashedDate", "2024/03/05", std::nullopt},
        HeaderDateCase{"TrailingText", "2024-03-05T21:14:07 UTC", std::nullopt},
        HeaderDateCase{"Blank", "   ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderDate, EachCallerAppliesItsOwnRuleToATextWithoutZone) {
    TimeZone zone(kBerlin);
    const auto bare = DateTime::ParseHeaderDate("2024-07-01T20:00:00");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->HasZone());
    // Without a zone the clock reading stays 20:00 in both calls; only the kind attached to it
    // differs.
    EXPECT_EQ(bare->AsUtc(), DateTime::FromParts(2024, 7, 1, 20, 0, 0, 0, DateTimeKind::Utc));
    EXPECT_EQ(bare->AsLocalOrUnspecified(), DateTime::FromParts(2024, 7, 1, 20, 0, 0, 0, DateTimeKind::Unspecified));

    // 18:00 UTC is 20:00 in Berlin's summer time.
    const auto zoned = DateTime::ParseHeaderDate("2024-07-01T20:00:00+02:00");
    ASSERT_TRUE(zoned);
    EXPECT_TRUE(zoned->HasZone());
    EXPECT_EQ(zoned->AsUtc(), DateTime::FromParts(2024, 7, 1, 18, 0, 0, 0, DateTimeKind::Utc));
    EXPECT_EQ(zoned->AsLocalOrUnspecified(), DateTime::FromParts(2024, 7, 1, 20, 0, 0, 0, DateTimeKind::Local));
}

// The local clock reading alone can't tell the two apart, so the UTC time has to come from the
// offset in the text: 02:30 less two hours is 00:30, and less one hour is 01:30.
TEST(HeaderDate, AZonedTimeInTheRepeatedHourKeepsItsInstant) {
    TimeZone zone(kBerlin);
    // 02:30 occurs twice on 2024-10-27 in Berlin: first in summer time (+02:00), then in winter time (+01:00).
    EXPECT_EQ(DateTime::ParseHeaderDate("2024-10-27T02:30:00+02:00")->AsUtc(),
              DateTime::FromParts(2024, 10, 27, 0, 30, 0, 0, DateTimeKind::Utc));
    EXPECT_EQ(DateTime::ParseHeaderDate("2024-10-27T02:30:00+01:00")->AsUtc(),
              DateTime::FromParts(2024, 10, 27, 1, 30, 0, 0, DateTimeKind::Utc));
}

// Parsing still succeeds, because the wall time and the offset are each valid; only the conversion
// to an instant comes back empty.
TEST(HeaderDate, AnOffsetPastTheEndsOfTheCalendarGivesNoInstant) {
    const auto early = DateTime::ParseHeaderDate("0001-01-01T00:30+01:00");
    ASSERT_TRUE(early);
    // 00:30 less one hour lies thirty minutes before the first tick. UtcTicks returns that
    // negative count as it is, so a caller must check the range before making a DateTime from it.
    EXPECT_EQ(early->UtcTicks(), -30 * kMinute);
    EXPECT_FALSE(early->AsUtc());
    EXPECT_FALSE(early->AsLocalOrUnspecified());
    // One hour later than this wall time is already in the year 10000, past MaxTicks.
    const auto late = DateTime::ParseHeaderDate("9999-12-31T23:59:59-01:00");
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->AsUtc());
}

TEST(DateTime, LocalAndUniversalConvertBothWays) {
    TimeZone zone(kBerlin);
    // The 42 ticks show that converting keeps the part below a second, down to the single tick.
    const DateTime utc = DateTime::FromParts(2026, 7, 1, 10, 0, 0, 42, DateTimeKind::Utc);
    const DateTime local = utc.ToLocalTime();
    EXPECT_EQ(local, DateTime::FromParts(2026, 7, 1, 12, 0, 0, 42, DateTimeKind::Local));
    EXPECT_EQ(local.ToUniversalTime(), utc);
    // The local text carries +02:00 and the UTC text a Z, which is enough for ParseIso to get each
    // value back.
    EXPECT_EQ(DateTime::ParseIso(local.ToIsoString()), local);
    EXPECT_EQ(DateTime::ParseIso(utc.ToIsoString()), utc);
}

class FileStampTest : public ::testing::Test {
protected:
    vantorel::testing::TempFolder m_folder;
    // Refers into m_folder and so must be declared after it, since members are initialized in the
    // order of declaration.
    const std::filesystem::path& m_dir = m_folder.Path();
};

TEST_F(FileStampTest, ReadsLengthAndNanosecondTime) {
    const std::string path = (m_dir / "frame.fits").string();
    // The temporary stream closes at the end of this statement, so the ten bytes are written
    // before the times are set; a later write would change the modification time again.
    std::ofstream(path) << "0123456789";
    // utimensat takes the access time first and the modification time second. They differ in their
    // nanoseconds, so a stamp read from the wrong one fails the test.
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const auto stamp = ReadFileStamp(path);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->Size, 10);
    EXPECT_EQ(stamp->LastWriteUtc.Kind(), DateTimeKind::Utc);
    // 123,456,789 ns are 1,234,567 whole ticks, with the last 89 ns dropped. The LL suffix makes
    // the product 64-bit; it would overflow a 32-bit int.
    EXPECT_EQ(stamp->LastWriteUtc.Ticks(), DateTime::UnixEpochTicks + 1'700'000'000LL * 10'000'000 + 1'234'567);
    EXPECT_EQ(stamp->LastWriteUtc.ToIsoString(), "2023-11-14T22:13:20.1234567Z");
}

// A folder exists and has a modification time, yet it gets no stamp, just like a missing path;
// neither case throws.
TEST_F(FileStampTest, NoStampForFoldersOrMissingFiles) {
    EXPECT_FALSE(ReadFileStamp(m_dir.string()));
    EXPECT_FALSE(ReadFileStamp((m_dir / "missing.fits").string()));
}

} // namespace
