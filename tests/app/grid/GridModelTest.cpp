/*
 * Checks the grid's table model, sort proxy and selection helpers without a window, so a core
 * application is enough. Fixture chains a FakeRows list, the table and the proxy, with Qt's model
 * testers watching the last two. Most cases are tables of parameters: a test resets the rows,
 * sorts, moves or clicks, and compares what the proxy, the table or the selection reports. The
 * default locale is shared by the whole process, so every test that changes it has to put it back.
 */
#include "app/grid/GridColumn.h"
#include "app/grid/GridSelection.h"
#include "app/grid/GridSortProxy.h"
#include "app/grid/GridTableModel.h"
#include "tests/app/grid/FakeRows.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QCoreApplication>
#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantorel;
using vantorel::test::FakeRows;

// A row held by value, as the session table hands out its rows.
struct GadgetRow {
    // A gadget has properties but no QObject identity, so its members are read from a copied value
    // through the meta-object. Declaring it in a source file is why the generated .moc is included
    // at the end.
    Q_GADGET
    Q_PROPERTY(QString nightText MEMBER NightText)
    Q_PROPERTY(QVariant night MEMBER Night)
public:
    QString NightText;
    QVariant Night;
};

namespace {

// Creates the application on the first call and returns the same one afterwards. It is never
// deleted, and argc and argv are static because QCoreApplication needs them for as long as it
// lives.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "grid-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The frame rows used by the sort cases: every sort member of the frames grid, with gaps.
std::vector<QVariantMap> Frames()
{
    return {
        {{"name", "c.fits"}, {"status", "ok"}, {"exposure", 300.0}, {"exposureText", "300 s"},
         {"hasNinaData", true}, {"ninaMark", "yes"}, {"effectiveHfr", 2.5}, {"stars", 120},
         {"targetName", "M 31"}, {"altitude", 41.26}},
        {{"name", "a.fits"}, {"status", "Unreadable"}, {"exposure", 60.0}, {"exposureText", "60 s"},
         {"hasNinaData", false}, {"ninaMark", ""}, {"effectiveHfr", QVariant()}, {"stars", QVariant()},
         {"targetName", "m 101"}, {"altitude", QVariant()}},
        {{"name", "B.fits"}, {"status", "no stars - not uploaded"}, {"exposure", 1200.0}, {"exposureText", "1200 s"},
         {"hasNinaData", true}, {"ninaMark", "yes"}, {"effectiveHfr", NaN}, {"stars", 0},
         {"targetName", "M 5"}, {"altitude", 12.0}},
        {{"name", "d10.fits"}, {"status", "ok"}, {"exposure", 300.0}, {"exposureText", "300 s"},
         {"hasNinaData", false}, {"ninaMark", ""}, {"effectiveHfr", 1.75}, {"stars", 55},
         {"targetName", ""}, {"altitude", 70.0}},
        {{"name", "d9.fits"}, {"status", "ok"}, {"exposure", QVariant()}, {"exposureText", ""},
         {"hasNinaData", false}, {"ninaMark", ""}, {"effectiveHfr", 3.0}, {"stars", 9},
         {"targetName", "M 31"}, {"altitude", 5.0}},
    };
}

// Returns the file names in the order the proxy shows them. The column is found by its header,
// since columns can move; if there were none, the index would be invalid and every name empty.
QStringList Names(const GridSortProxy& proxy, const GridTableModel& table)
{
    QStringList names;
    const int column = [&] {
        for (int c = 0; c < table.columnCount(); ++c) {
            if (table.headerText(c) == "Frame") {
                return c;
            }
        }
        return -1;
    }();
    for (int r = 0; r < proxy.rowCount(); ++r) {
        names << proxy.index(r, column).data().toString();
    }
    return names;
}

// Gives -1 when no column has the header, so callers that depend on a match check it or rely on a
// known column set.
int ColumnOf(const GridTableModel& table, const QString& header)
{
    for (int c = 0; c < table.columnCount(); ++c) {
        if (table.headerText(c) == header) {
            return c;
        }
    }
    return -1;
}

// The testers are built by their member initialisers, before the constructor's body runs, so they
// also watch the columns, the source and the proxy being connected. In Fatal mode a broken model
// rule ends the run. They are declared last and so destroyed first, while the models they watch
// still exist.
struct Fixture {
    Fixture()
    {
        App();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        table.SetColumnSet("frames");
        table.SetFirstColumnFixed(true);
        table.SetSource(&rows);
        proxy.setSourceModel(&table);
    }
    FakeRows rows;
    GridTableModel table;
    GridSortProxy proxy;
    QAbstractItemModelTester tableTester{&table, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QAbstractItemModelTester proxyTester{&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// The column is named by its header, so a case does not depend on column positions. Name becomes
// part of the test's name.
struct SortCase {
    const char* Name;
    const char* Header;
    bool Descending;
    QStringList Expected;
};

std::ostream& operator<<(std::ostream& os, const SortCase& c)
{
    return os << c.Name;
}

// The rows start as c, a, B, d10, d9. Names and targets compare without case and with digits as
// numbers: d9 comes before d10, and "M 5" before "M 31" before "m 101". Rows with equal keys stay
// in source order in both directions: c and d10 both have 300 s, and c leads even when descending.
const SortCase kSorts[] = {
    {"FrameByCollation", "Frame", false, {"a.fits", "B.fits", "c.fits", "d9.fits", "d10.fits"}},
    {"FrameDescending", "Frame", true, {"d10.fits", "d9.fits", "c.fits", "B.fits", "a.fits"}},
    // Exposure sorts by the seconds, not the text; the frame without one comes first.
    {"ExposureNumeric", "Exposure", false, {"d9.fits", "a.fits", "c.fits", "d10.fits", "B.fits"}},
    // Missing values last when descending; equal keys keep their order.
    {"ExposureDescending", "Exposure", true, {"B.fits", "c.fits", "d10.fits", "a.fits", "d9.fits"}},
    {"NinaApart", "NINA", false, {"a.fits", "d10.fits", "d9.fits", "c.fits", "B.fits"}},
    // None and NaN sort together, first.
    {"HfrMissingTogether", "HFR", false, {"a.fits", "B.fits", "d10.fits", "c.fits", "d9.fits"}},
    {"StarsNumeric", "Stars", false, {"a.fits", "B.fits", "d9.fits", "d10.fits", "c.fits"}},
    {"StatusText", "Status", false, {"B.fits", "c.fits", "d10.fits", "d9.fits", "a.fits"}},
    {"TargetIgnoresCase", "Target", false, {"d10.fits", "B.fits", "c.fits", "d9.fits", "a.fits"}},
    {"AltitudeNumeric", "Altitude", false, {"a.fits", "d9.fits", "B.fits", "c.fits", "d10.fits"}},
};

class GridSortTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(GridSortTest, SortsBySortMember)
{
    const SortCase& c = GetParam();
    Fixture f;
    f.rows.Reset(Frames());
    const int column = ColumnOf(f.table, c.Header);
    // A misspelt header would give -1 and the sort below would test nothing.
    ASSERT_GE(column, 0);
    // The first toggle of a column sorts ascending, the second one descending.
    f.proxy.toggleSort(column);
    if (c.Descending) {
        f.proxy.toggleSort(column);
    }
    EXPECT_EQ(f.proxy.SortedColumn(), column);
    EXPECT_EQ(f.proxy.Descending(), c.Descending);
    EXPECT_EQ(Names(f.proxy, f.table), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, GridSortTest, ::testing::ValuesIn(kSorts),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(GridModelTest, DrainedRowsLandInOrderAndAChangedRowStaysPut)
{
    Fixture f;
    f.rows.Reset(Frames());
    f.proxy.toggleSort(ColumnOf(f.table, "Stars"));
    // By stars the rows stand at missing, 0, 9, 55, 120. The new 60 belongs between 55 and 120 and
    // the new 1 right after 0, so appended rows are merged into the order and not left at the end.
    f.rows.Append({{{"name", "e.fits"}, {"stars", 60}}, {{"name", "f.fits"}, {"stars", 1}}});
    EXPECT_EQ(Names(f.proxy, f.table),
              (QStringList{"a.fits", "B.fits", "f.fits", "d9.fits", "d10.fits", "e.fits", "c.fits"}));
    // A row whose key changes keeps its place until the next batch or sort.
    f.rows.Change(0, "stars", 0); // c.fits drops to 0 stars
    // Its key is now 0, yet it still stands last among seven rows. The next check reads "0" from
    // that place, so the cell shows the new value although the order is old.
    EXPECT_EQ(Names(f.proxy, f.table).last(), "c.fits");
    EXPECT_EQ(f.proxy.index(6, ColumnOf(f.table, "Stars")).data().toString(), "0");
    // This batch triggers the late sort: c.fits moves from the last place up to the other row with
    // 0 stars.
    f.rows.Append({{{"name", "g.fits"}, {"stars", 2}}});
    // Equal keys keep the source order: c.fits (row 0) before B.fits (row 2).
    EXPECT_EQ(Names(f.proxy, f.table).mid(0, 4), (QStringList{"a.fits", "c.fits", "B.fits", "f.fits"}));
}

TEST(GridModelTest, ResetResortsAndClearsSelection)
{
    Fixture f;
    f.rows.Reset(Frames());
    f.proxy.toggleSort(ColumnOf(f.table, "Frame"));
    QItemSelectionModel selection(&f.proxy);
    GridSelection::clickRow(&selection, 1, Qt::NoModifier);
    ASSERT_EQ(GridSelection::selectedRows(&selection), QList<int>{1});
    // The sort column outlives the reset: z comes first in the source, yet y is shown first. The
    // old selection must not carry over to whatever now stands in row 1.
    f.rows.Reset({{{"name", "z"}}, {{"name", "y"}}});
    EXPECT_TRUE(GridSelection::selectedRows(&selection).isEmpty());
    EXPECT_EQ(Names(f.proxy, f.table), (QStringList{"y", "z"}));
}

struct FormatCase {
    const char* Name;
    QLocale::Language Language;
    QLocale::Territory Territory;
    const char* Header;
    QVariant Value;
    const char* Expected;
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c)
{
    return os << c.Name;
}

// 2.125 is exact in binary, so it is a true tie between 2.12 and 2.13 and shows the rounding to
// the even digit. The language changes the decimal sign, but no thousands separator appears in
// either language.
const FormatCase kFormats[] = {
    {"HfrEnglish", QLocale::English, QLocale::UnitedStates, "HFR", 2.3456, "2.35"},
    {"HfrGerman", QLocale::German, QLocale::Germany, "HFR", 2.3456, "2,35"},
    {"HalfToEven", QLocale::English, QLocale::UnitedStates, "HFR", 2.125, "2.12"},
    {"EccentricityEnglish", QLocale::English, QLocale::UnitedStates, "Eccentricity", 0.4567, "0.457"},
    {"EccentricityGerman", QLocale::German, QLocale::Germany, "Eccentricity", 0.4567, "0,457"},
    {"AltitudeEnglish", QLocale::English, QLocale::UnitedStates, "Altitude", 41.26, "41.3\u00B0"},
    {"AltitudeGerman", QLocale::German, QLocale::Germany, "Altitude", 41.26, "41,3\u00B0"},
    {"MissingIsEmpty", QLocale::English, QLocale::UnitedStates, "HFR", QVariant(), ""},
    {"NaNIsEmpty", QLocale::English, QLocale::UnitedStates, "HFR", NaN, ""},
    {"NoGroupSeparator", QLocale::English, QLocale::UnitedStates, "FWHM", 12345.678, "12345.68"},
    {"StarsPlain", QLocale::German, QLocale::Germany, "Stars", 12345, "12345"},
};

class GridFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(GridFormatTest, FormatsInTheUsersCulture)
{
    const FormatCase& c = GetParam();
    Fixture f;
    // Has to come after the fixture, whose constructor sets the US locale, and before the cell is
    // read.
    QLocale::setDefault(QLocale(c.Language, c.Territory));
    // Translates the header to the row property behind that column; a header not listed here falls
    // through to stars.
    const char* member = QString(c.Header) == "HFR"            ? "effectiveHfr"
                         : QString(c.Header) == "Eccentricity" ? "effectiveEccentricity"
                         : QString(c.Header) == "Altitude"     ? "altitude"
                         : QString(c.Header) == "FWHM"         ? "effectiveFwhm"
                                                               : "stars";
    f.rows.Reset({{{"name", "x"}, {member, c.Value}}});
    // The expected text holds a degree sign in UTF-8, so it is decoded as such before comparing.
    EXPECT_EQ(f.table.index(0, ColumnOf(f.table, c.Header)).data().toString(), QString::fromUtf8(c.Expected));
    // Reached even when the check above fails, since EXPECT does not leave the function; later
    // tests get the US locale back.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

INSTANTIATE_TEST_SUITE_P(Cells, GridFormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(GridModelTest, StatusCellCarriesColourAndToolTip)
{
    Fixture f;
    f.rows.Reset({{{"name", "x"}, {"status", "Unreadable: truncated"}, {"statusBrush", QColor("#FFF85149")}}});
    const QModelIndex status = f.table.index(0, ColumnOf(f.table, "Status"));
    EXPECT_EQ(status.data(GridTableModel::TextColourRole).value<QColor>(), QColor("#FFF85149"));
    EXPECT_EQ(status.data(Qt::ToolTipRole).toString(), "Unreadable: truncated");
    // Columns without a colour of their own return an invalid value and not a default colour.
    EXPECT_FALSE(f.table.index(0, 0).data(GridTableModel::TextColourRole).isValid());
}

TEST(GridModelTest, ColumnsMoveButTheFixedFirstStays)
{
    Fixture f;
    f.rows.Reset(Frames());
    // The fixed column refuses both directions: it cannot be moved away, and no other column can
    // take its place.
    EXPECT_FALSE(f.table.moveColumn(0, 3));
    EXPECT_FALSE(f.table.moveColumn(3, 0));
    const int exposure = ColumnOf(f.table, "Exposure");
    f.proxy.toggleSort(exposure);
    ASSERT_TRUE(f.table.moveColumn(exposure, 1));
    EXPECT_EQ(f.table.headerText(1), "Exposure");
    // Status stood at 1 and is pushed one place to the right by the column put in front of it.
    EXPECT_EQ(f.table.headerText(2), "Status");
    EXPECT_EQ(f.table.headerText(0), "Frame");
    // Read from the table, so in source order: row 1 is a.fits with 60 s, which shows that the
    // cells moved along with the header.
    EXPECT_EQ(f.table.index(1, 1).data().toString(), "60 s");
    // The sorted column follows its header.
    EXPECT_EQ(f.proxy.SortedColumn(), 1);
    f.table.setColumnWidth(1, 5);
    // A width of 5 is raised to the minimum, not rejected.
    EXPECT_EQ(f.table.columnWidth(1), GridTableModel::MinimumWidth);
}

TEST(GridModelTest, SessionColumnsReadGadgetRowsAndSortByTheirMembers)
{
    App();
    GridTableModel table;
    table.SetColumnSet("sessions");
    EXPECT_EQ(table.columnCount(), 12);
    EXPECT_EQ(table.headerText(0), "Night");
    EXPECT_EQ(table.headerText(9), QStringLiteral("Guiding \u2033"));
    // A gadget row read by value; the night sorts by its date, not its text.
    const QVariant row = QVariant::fromValue(GadgetRow{"Fri 12 Dec", QDate(2025, 12, 12)});
    EXPECT_EQ(ReadRowMember(row, "nightText"), QVariant("Fri 12 Dec"));
    EXPECT_EQ(ReadRowMember(row, "night"), QVariant(QDate(2025, 12, 12)));
    // An unknown member reads as an invalid QVariant, the same as a missing value.
    EXPECT_FALSE(ReadRowMember(row, "nope").isValid());
}

// The clicks run in order on one selection, each with its modifiers as a plain int. Expected lists
// the selected rows in ascending order.
struct ClickCase {
    const char* Name;
    std::vector<std::pair<int, int>> Clicks; // row, modifiers
    QList<int> Expected;
};

std::ostream& operator<<(std::ostream& os, const ClickCase& c)
{
    return os << c.Name;
}

// Plain and Control clicks set the anchor, Shift clicks leave it: after 1, Shift 3 and Shift 2 the
// range is 1 to 2, not 2 to 3. Control with Shift adds the range to what is selected, so 0 stays
// beside 3 and 4. Row 9 of five does not exist, and the click changes nothing, not even clearing
// row 1.
const ClickCase kClicks[] = {
    {"PlainClick", {{2, 0}}, {2}},
    {"PlainReplaces", {{2, 0}, {4, 0}}, {4}},
    {"ControlAdds", {{1, 0}, {3, Qt::ControlModifier}}, {1, 3}},
    {"ControlToggles", {{1, 0}, {3, Qt::ControlModifier}, {1, Qt::ControlModifier}}, {3}},
    {"ShiftRange", {{1, 0}, {4, Qt::ShiftModifier}}, {1, 2, 3, 4}},
    {"ShiftUpwards", {{3, 0}, {0, Qt::ShiftModifier}}, {0, 1, 2, 3}},
    {"ShiftFromLastAnchor", {{1, 0}, {3, Qt::ShiftModifier}, {2, Qt::ShiftModifier}}, {1, 2}},
    {"ControlShiftAdds", {{0, 0}, {3, Qt::ControlModifier}, {4, Qt::ControlModifier | Qt::ShiftModifier}}, {0, 3, 4}},
    {"OutOfRangeIgnored", {{1, 0}, {9, 0}}, {1}},
};

class GridClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(GridClickTest, SelectsLikeADesktopGrid)
{
    Fixture f;
    f.rows.Reset(Frames());
    QItemSelectionModel selection(&f.proxy);
    for (const auto& [row, modifiers] : GetParam().Clicks) {
        GridSelection::clickRow(&selection, row, modifiers);
    }
    EXPECT_EQ(GridSelection::selectedRows(&selection), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Clicks, GridClickTest, ::testing::ValuesIn(kClicks),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(GridModelTest, KeysMoveAndSelectAll)
{
    Fixture f;
    f.rows.Reset(Frames());
    QItemSelectionModel selection(&f.proxy);
    // With no current row yet, a step down lands on the first row.
    EXPECT_EQ(GridSelection::moveCurrent(&selection, 1, 0), 0);
    EXPECT_EQ(GridSelection::moveCurrent(&selection, 1, Qt::ShiftModifier), 1);
    EXPECT_EQ(GridSelection::moveCurrent(&selection, 1, Qt::ShiftModifier), 2);
    // Both Shift steps extend from row 0, where the plain step set the anchor.
    EXPECT_EQ(GridSelection::selectedRows(&selection), (QList<int>{0, 1, 2}));
    // Ten steps from row 2 would pass the end, so the move stops at the last of five rows and
    // selects it alone.
    EXPECT_EQ(GridSelection::moveCurrent(&selection, 10, 0), 4);
    EXPECT_EQ(GridSelection::selectedRows(&selection), QList<int>{4});
    GridSelection::selectAll(&selection);
    EXPECT_EQ(GridSelection::selectedRows(&selection).size(), 5);
    const QVariantList objects = GridSelection::selectedRowObjects(&selection);
    ASSERT_EQ(objects.size(), 5);
    // The proxy is unsorted here, so its first row is also the first source row.
    EXPECT_EQ(objects[0].value<QObject*>(), f.rows.At(0));
}

TEST(GridModelTest, CompareKeysTotalOrder)
{
    App();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    GridSortProxy proxy;
    // NaN compares false with every number, which would break a sort's ordering rules; it
    // therefore counts as equal to a missing value and below even -1e300.
    EXPECT_EQ(proxy.CompareKeys(QVariant(), QVariant(NaN)), 0);
    EXPECT_LT(proxy.CompareKeys(QVariant(NaN), QVariant(-1e300)), 0);
    EXPECT_GT(proxy.CompareKeys(QVariant(1.0), QVariant()), 0);
    // An int and a double compare as numbers; as text, "10.5" would come before "2".
    EXPECT_LT(proxy.CompareKeys(QVariant(2), QVariant(10.5)), 0);
    EXPECT_LT(proxy.CompareKeys(QVariant("frame 9"), QVariant("Frame 10")), 0);
    EXPECT_LT(proxy.CompareKeys(QVariant(false), QVariant(true)), 0);
}

} // namespace

#include "GridModelTest.moc"
