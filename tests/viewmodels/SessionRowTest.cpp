/*
 * Builds frame rows in memory, groups them with SessionRow::Build and compares the resulting
 * sessions' nights, texts and order with fixed expectations. Row supplies the input with defaults
 * that fall into one session, so a test states just the value it varies. The fixture pins the time
 * zone and locale first, because the expected nights and English date texts depend on them. Two
 * parameterised suites hold the tables for nights and exposures, and the last test reads a session
 * back through the list model's roles.
 */
#include "viewmodels/SessionRow.h"

#include "sessions/FrameRow.h"
#include "tests/viewmodels/ViewModelTestSupport.h"
#include "viewmodels/SessionRowListModel.h"

#include <QAbstractItemModelTester>

#include <cmath>
#include <limits>

namespace vantorel::testing {
namespace {

// Rows from the defaults share target, filter, exposure and folder, so two of them land in the
// same session as long as their dates fall in the same night.
std::shared_ptr<FrameRow> Row(const std::string& dateObs, const std::string& target = "M31",
                              const std::string& filter = "L", const std::string& exposure = "300",
                              const std::string& folder = "/night") {
    // The counter lives for the whole process, so no two rows share a path, even across tests and
    // folders.
    static int serial = 0;
    FrameResult result;
    result.Path = folder + "/frame" + std::to_string(++serial) + ".fits";
    result.ImageType = "LIGHT";
    result.Object = target;
    result.Filter = filter;
    result.ExpTime = exposure;
    result.DateObs = dateObs;
    return std::make_shared<FrameRow>(std::move(result));
}

class SessionRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        PinCultureAndZone();
        EnsureApp();
    }
};

// One observation time, taken as UTC unless it carries an offset, and the night it belongs to.
struct NightCase {
    const char* Name;
    const char* DateObs;
    const char* Night; // yyyy-MM-dd, or "" for none
};

class NightOfTest : public SessionRowTest, public ::testing::WithParamInterface<NightCase> {};

// The night is the date left after taking twelve hours off the local clock reading, which makes
// local noon the border. 10:59 UTC is 11:59 in Berlin and gives 23:59 on the 10th; one minute
// later, 12:00 gives 00:00 on the 11th.
TEST_P(NightOfTest, IsTheLocalDateTwelveHoursEarlier) {
    const auto night = SessionRow::NightOf(*Row(GetParam().DateObs));
    const QString expected = QString::fromUtf8(GetParam().Night);
    if (expected.isEmpty()) {
        EXPECT_FALSE(night);
    } else {
        // This must stop the test on failure, since the next line dereferences the optional.
        ASSERT_TRUE(night);
        EXPECT_EQ(night->toString(Qt::ISODate), expected);
    }
}

// The case with an offset reads 12:30 at +01:00, which is 11:30 UTC and 12:30 in Berlin again, so
// it lands at 00:30 on the 11th. A missing or unreadable date gives no night instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Nights, NightOfTest,
    ::testing::Values(
        // Berlin is UTC+1 in winter: 23:30 and 01:30 local time belong to the same night.
        NightCase{"LateEvening", "2024-01-10T22:30:00", "2024-01-10"},
        NightCase{"AfterMidnight", "2024-01-11T00:30:00", "2024-01-10"},
        NightCase{"OneMinuteBeforeLocalNoon", "2024-01-11T10:59:00", "2024-01-10"},
        NightCase{"LocalNoon", "2024-01-11T11:00:00", "2024-01-11"},
        // The clocks went forward at 02:00 on 31 March 2024. 10:30 UTC is 12:30 local (CEST): twelve hours off
        // the clock reading is 00:30 on the 31st, whereas twelve hours off the instant would be 23:30 on the 30th.
        NightCase{"DayTheClocksChange", "2024-03-31T10:30:00", "2024-03-31"},
        NightCase{"WithAnOffset", "2024-01-11T12:30:00+01:00", "2024-01-11"},
        NightCase{"Missing", "", ""},
        NightCase{"Unreadable", "last tuesday", ""}),
    [](const ::testing::TestParamInfo<NightCase>& info) { return std::string(info.param.Name); });

// Six rows make five sessions: the second and the last are both M31 with filter L, and 00:00 and
// 02:00 local time on the 11th both count to the night of the 10th. A different filter, another
// letter case or a missing date each opens a session of its own.
TEST_F(SessionRowTest, GroupsByTargetNightAndFilterCaseSensitivelyAndSortsNewestFirst) {
    const std::vector<std::shared_ptr<FrameRow>> rows = {
        Row("2024-01-10T22:00:00", "m31"),          Row("2024-01-10T23:00:00", "M31"),
        Row("2024-01-12T22:00:00", "M42", "Ha"),     Row("2024-01-10T21:00:00", "M31", "OIII"),
        Row("", "M31"),                              Row("2024-01-11T01:00:00", "M31"),
    };
    const auto sessions = SessionRow::Build(rows);
    // Stops here on a wrong count, because the checks below index up to the fifth session.
    ASSERT_EQ(sessions.size(), 5u);
    EXPECT_EQ(sessions[0]->Target(), QStringLiteral("M42"));
    EXPECT_EQ(sessions[0]->NightText(), QStringLiteral("12 Jan 2024"));
    // M31 and m31 are two sessions, next to each other in their first-seen order.
    EXPECT_EQ(sessions[1]->Target(), QStringLiteral("m31"));
    EXPECT_EQ(sessions[2]->Target(), QStringLiteral("M31"));
    EXPECT_EQ(sessions[2]->FrameCount(), 2);
    // The OIII frame is the earliest of its night, yet its session follows the two others, so
    // sessions within a night are not ordered by capture time.
    EXPECT_EQ(sessions[3]->Filter(), QStringLiteral("OIII"));
    // A session without a night sorts after all dated ones.
    EXPECT_EQ(sessions[4]->NightText(), QStringLiteral("date unknown"));
}

// The later frame is passed in first, so keeping the input order would fail. At 23:00 UTC it is
// already the 11th in Berlin, but both frames still share one night.
TEST_F(SessionRowTest, FramesAreOrderedByTheirTakenText) {
    const auto sessions = SessionRow::Build({Row("2024-01-10T23:00:00"), Row("2024-01-10T21:00:00")});
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_LT(sessions[0]->Frames()[0]->Taken(), sessions[0]->Frames()[1]->Taken());
}

// An undated light frame still gets a session, as the grouping test shows, so the missing dates
// here cannot be what empties the result: the image type and the failed read are.
TEST_F(SessionRowTest, LeavesOutFramesThatAreNoLightsOrFailedToRead) {
    FrameResult dark;
    dark.Path = "/night/dark.fits";
    dark.ImageType = "DARK";
    const std::vector<std::shared_ptr<FrameRow>> rows = {
        std::make_shared<FrameRow>(dark),
        std::make_shared<FrameRow>(FrameResult::Failed("/night/bad.fits", "IOException: gone")),
    };
    EXPECT_TRUE(SessionRow::Build(rows).empty());
}

struct ExposureCase {
    const char* Name;
    std::vector<const char*> Exposures;
    // The whole text expected from ExposureText, not just a number of frames.
    const char* Frames;
    const char* Integration;
};

class ExposureTest : public SessionRowTest, public ::testing::WithParamInterface<ExposureCase> {};

// Each row has the same date, target and filter, so one session must come out even for mixed
// exposures: the exposure does not split a session.
TEST_P(ExposureTest, ShowsCountExposureAndIntegration) {
    std::vector<std::shared_ptr<FrameRow>> rows;
    for (const char* exposure : GetParam().Exposures)
        rows.push_back(Row("2024-01-10T22:00:00", "M31", "L", exposure));
    const auto sessions = SessionRow::Build(rows);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->ExposureText(), QString::fromUtf8(GetParam().Frames));
    EXPECT_EQ(sessions[0]->IntegrationText(), QString::fromUtf8(GetParam().Integration));
}

// Copies the pointer, not the text, so the value has to outlive the test cases, as a string
// literal does.
std::vector<const char*> Repeat(const char* value, int count) {
    return std::vector<const char*>(static_cast<std::size_t>(count), value);
}

// Thirty times 300 s is 9000 s, or 150 minutes, shown as 2 h 30 min. Twenty times 1.5 s is half a
// minute and shows as 1 min, although rounding to even alone would give 0. An exposure that is not
// a number still appears in the exposure text but adds no integration text.
INSTANTIATE_TEST_SUITE_P(
    Exposures, ExposureTest,
    ::testing::Values(ExposureCase{"TenOf300", Repeat("300", 10), "10 × 300 s", "50 min"},
                      ExposureCase{"ThirtyOf300", Repeat("300", 30), "30 × 300 s", "2 h 30 min"},
                      ExposureCase{"TwentyOfOneAndAHalf", Repeat("1.5", 20), "20 × 1.5 s", "1 min"},
                      ExposureCase{"Mixed", {"120", "300"}, "2 frames, mixed", "7 min"},
                      ExposureCase{"NoExposure", Repeat("", 3), "3 frames", ""},
                      ExposureCase{"NotANumber", Repeat("NaN", 2), "2 × NaN s", ""}),
    [](const ::testing::TestParamInfo<ExposureCase>& info) { return std::string(info.param.Name); });

// Zero, negative and infinite totals give no text. Whether hours appear depends on the seconds
// before rounding: 3599 s is below an hour and rounds to 60 min, while 3600 s switches to hours
// with two-digit minutes. 7322 s is two hours and 122 s, which rounds to 02.
TEST_F(SessionRowTest, IntegrationTextOfTotals) {
    EXPECT_EQ(SessionRow::FormatIntegration(0), QString());
    EXPECT_EQ(SessionRow::FormatIntegration(-5), QString());
    EXPECT_EQ(SessionRow::FormatIntegration(std::numeric_limits<double>::infinity()), QString());
    EXPECT_EQ(SessionRow::FormatIntegration(90), QStringLiteral("2 min"));   // 1.5 rounds to even
    EXPECT_EQ(SessionRow::FormatIntegration(150), QStringLiteral("2 min"));  // 2.5 rounds to even
    EXPECT_EQ(SessionRow::FormatIntegration(3600), QStringLiteral("1 h 00 min"));
    EXPECT_EQ(SessionRow::FormatIntegration(3599), QStringLiteral("60 min"));
    EXPECT_EQ(SessionRow::FormatIntegration(7322), QStringLiteral("2 h 02 min"));
}

// Absent values are skipped, not counted as zero: 2.0 and 3.0 average to 2.5. The input need not
// be sorted, as 1, 5, 2 gives 2. 1.125 is exact in binary, so the last case is a true tie.
TEST_F(SessionRowTest, MedianOfPresentValuesToTwoDecimals) {
    EXPECT_EQ(SessionRow::Median({2.0, 3.0, std::nullopt}), 2.5);
    EXPECT_EQ(SessionRow::Median({}), std::nullopt);
    EXPECT_EQ(SessionRow::Median({std::nullopt}), std::nullopt);
    EXPECT_EQ(SessionRow::Median({1.0, 5.0, 2.0}), 2.0);
    EXPECT_EQ(SessionRow::Median({1.0, 1.25}), 1.12); // 1.125 halves to even
}

// The folder is not part of the grouping: two folders on one night stay one session, which then
// shows their number instead of a path.
TEST_F(SessionRowTest, FolderAndCamera) {
    const auto two = SessionRow::Build({Row("2024-01-10T22:00:00", "M31", "L", "300", "/a"),
                                        Row("2024-01-10T22:05:00", "M31", "L", "300", "/b")});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0]->Folder(), QStringLiteral("2 folders"));
    const auto one = SessionRow::Build({Row("2024-01-10T22:00:00", "M31", "L", "300", "/a")});
    EXPECT_EQ(one[0]->Folder(), QStringLiteral("/a"));
    EXPECT_EQ(one[0]->Camera(), QString());
}

// The sessions are built once and the rows change afterwards, so Status has to follow the shared
// rows' current notes. With none synced it is empty, with some it gives the count, and with all
// five the count is dropped.
TEST_F(SessionRowTest, StatusCountsUploadedFrames) {
    std::vector<std::shared_ptr<FrameRow>> rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back(Row("2024-01-10T22:0" + std::to_string(i) + ":00"));
    const auto sessions = SessionRow::Build(rows);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->Status(), QString());
    rows[0]->SetSyncNote(QStringLiteral("synced"));
    rows[1]->SetSyncNote(QStringLiteral("synced"));
    EXPECT_EQ(sessions[0]->Status(), QStringLiteral("2 of 5 on Vantorel"));
    for (auto& row : rows)
        row->SetSyncNote(QStringLiteral("synced"));
    EXPECT_EQ(sessions[0]->Status(), QStringLiteral("on Vantorel"));
    EXPECT_EQ(sessions[0]->NinaText(), QString());
}

TEST_F(SessionRowTest, TheModelShowsEachMemberUnderItsRole) {
    SessionRowListModel model;
    // Attached before the first Reset so that it watches both resets; in Fatal mode a breach of
    // the item model contract aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.Reset(SessionRow::Build({Row("2024-01-10T22:00:00"), Row("2024-01-10T22:05:00")}));
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex first = model.index(0);
    EXPECT_EQ(model.data(first, SessionRowListModel::TargetRole).toString(), QStringLiteral("M31"));
    EXPECT_EQ(model.data(first, SessionRowListModel::FrameCountRole).toInt(), 2);
    EXPECT_EQ(model.data(first, SessionRowListModel::ExposureTextRole).toString(), QStringLiteral("2 × 300 s"));
    EXPECT_EQ(model.data(first, SessionRowListModel::IntegrationTextRole).toString(), QStringLiteral("10 min"));
    // None of the rows has an FWHM value, so the role yields an invalid variant, not a zero.
    EXPECT_FALSE(model.data(first, SessionRowListModel::MedianFwhmRole).isValid());
    EXPECT_TRUE(model.data(first, SessionRowListModel::RowRole).canConvert<SessionRow>());
    EXPECT_TRUE(model.roleNames().values().contains("row"));
    model.Reset({});
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
} // namespace vantorel::testing
