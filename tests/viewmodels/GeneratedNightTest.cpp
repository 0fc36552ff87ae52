/*
 * Writes small nights of FITS frames to disk and scans them through MainViewModel, then checks the
 * status text, the row count and the sessions. The fixture picks the night folder, WriteLights
 * fills it, and Scan points the view model at it and returns the status once the task has run.
 * Files have to be written before Scan is called. The cache is closed at the end of a test, while
 * the view model still exists.
 */
#include "viewmodels/MainViewModel.h"

#include "state/ScanCache.h"
#include "tests/viewmodels/ViewModelTestSupport.h"
#include "tools/nightwriter/NightWriter.h"
#include "viewmodels/SessionRow.h"

#include <QAbstractItemModelTester>

#include <cstdio>

namespace vantorel::testing {
namespace {

// Scans of generated nights with the program's own readers, analysis and scan cache.
class GeneratedNightTest : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        m_night = Home().Root() / "nights" / "2024-10-05";
    }

    // Names count from 1 and start times step by five minutes: i = 0 gives 0001 at 21:00, i = 11
    // gives 0012 at 21:55. A thirteenth frame would wrap back to 21:00.
    void WriteLights(int count) {
        for (int i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "M31_L_300s_%04d.fits", i + 1);
            char date[32];
            std::snprintf(date, sizeof date, "2024-10-05T21:%02d:00", i * 5 % 60);
            NightWriter::Write((m_night / name).string(), NightWriter::Light("M31", "L", 300, date, 100u + i));
        }
    }

    QString Scan(MainViewModel& vm) {
        vm.SetFolderPath(QString::fromStdString(m_night.string()));
        RunTask(vm.ScanAsync());
        return vm.StatusText();
    }

    std::filesystem::path m_night;
};

TEST_F(GeneratedNightTest, LightsDarksAMasterDarkAndATruncatedFrame) {
    WriteLights(12);
    for (int i = 0; i < 3; ++i)
        NightWriter::Write((m_night / "darks" / ("dark_" + std::to_string(i) + ".fits")).string(),
                           NightWriter::Dark(300, "2024-10-06T08:00:00", 500u + i));
    // Counted as a stacked file, not as a fourth calibration frame, so the status says 3 and 1.
    NightWriter::Write((m_night / "master_dark.fits").string(), NightWriter::Dark(300, "2024-10-06T09:00:00", 900));
    // The number 9999 keeps this file clear of the names WriteLights has used.
    NightWriter::WriteTruncated((m_night / "M31_L_300s_9999.fits").string(),
                                NightWriter::Light("M31", "L", 300, "2024-10-05T23:00:00", 999));

    MainViewModel vm;
    QAbstractItemModelTester rows(vm.Rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester sessions(vm.Sessions(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(Scan(vm), QStringLiteral("Measured 12 light frames · 1 could not be read · 3 calibration frames (darks, "
                                       "flats, bias) skipped · 1 stacked or processed files skipped."));
    EXPECT_FALSE(vm.IsError());
    // 12 measured frames plus the unreadable one; the three darks and the master dark get no row.
    EXPECT_EQ(vm.Rows()->Count(), 13);
    EXPECT_EQ(vm.FrameSummary(), QStringLiteral("12 light frames · 1 unreadable"));
    ASSERT_EQ(vm.Sessions()->Count(), 1);
    const SessionRow& session = *vm.Sessions()->Items().front();
    EXPECT_EQ(session.Target(), QStringLiteral("M31"));
    EXPECT_EQ(session.NightText(), QStringLiteral("5 Oct 2024"));
    EXPECT_EQ(session.ExposureText(), QStringLiteral("12 × 300 s"));
    // 12 × 300 s is 3600 s; the truncated frame adds nothing.
    EXPECT_EQ(session.IntegrationText(), QStringLiteral("1 h 00 min"));
    vm.CloseScanCache();
}

TEST_F(GeneratedNightTest, SixLightsScannedTwice) {
    WriteLights(6);
    MainViewModel vm;
    QAbstractItemModelTester rows(vm.Rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(Scan(vm), QStringLiteral("Measured 6 light frames."));
    // The rows are still in the table, so the second scan adds none and the count stays at 6.
    EXPECT_EQ(Scan(vm), QStringLiteral("Already scanned - all 6 frames are in the table. Clear to scan afresh."));
    EXPECT_EQ(vm.Rows()->Count(), 6);

    // After a clear the cache serves them all.
    vm.ScanCache()->Flush();
    vm.ClearScan();
    // Frames served from the cache still count as measured; the added words tell this scan from
    // the first one.
    EXPECT_EQ(Scan(vm), QStringLiteral("Measured 6 light frames · all known from earlier scans."));
    vm.CloseScanCache();
}

} // namespace
} // namespace vantorel::testing
