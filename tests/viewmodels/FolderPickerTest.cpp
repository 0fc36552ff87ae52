#include "viewmodels/FolderPickerViewModel.h"

#include "state/AppSettings.h"
#include "tests/viewmodels/HeldWork.h"
#include "tests/viewmodels/ViewModelTestSupport.h"

#include <QAbstractItemModelTester>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

class FolderPickerTest : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        m_root = Home().Root() / "Sessions";
        fs::create_directories(m_root);
        m_picker = std::make_unique<FolderPickerViewModel>(AppSettings::Current(), [this](const QStringList& folders) {
            Accepted.push_back(folders);
        });
        m_tester = std::make_unique<QAbstractItemModelTester>(m_picker->Folders(),
                                                              QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override {
        m_tester.reset();
        m_picker.reset();
        ViewModelTest::TearDown();
    }

    FolderPickerViewModel& Picker() { return *m_picker; }
    QString Q(const fs::path& path) const { return QString::fromStdString(path.string()); }
    void List() { RunTask(Picker().SetRootAsync(Q(m_root))); }
    QStringList Shown() const {
        QStringList shown;
        for (const FolderChoice* item : m_picker->Folders()->Items())
            shown << item->RelativePath() + QStringLiteral(" = ") + item->FrameLabel();
        return shown;
    }
    FolderChoice* Entry(const QString& relative) const {
        for (FolderChoice* item : m_picker->Listing())
            if (item->RelativePath() == relative)
                return item;
        return nullptr;
    }

    fs::path m_root;
    std::vector<QStringList> Accepted;

private:
    std::unique_ptr<FolderPickerViewModel> m_picker;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

TEST_F(FolderPickerTest, ListsFoldersThatHoldFramesThemselvesSortedIgnoringCase) {
    Touch(m_root / "a.fits");
    Touch(m_root / "m31" / "2024-09-14" / "l1.fits");
    Touch(m_root / "m31" / "2024-09-14" / "l2.fit");
    Touch(m_root / "M33" / "2024-09-14" / "l1.xisf");
    Touch(m_root / "_misc" / "l1.fits");
    Touch(m_root / "Stacks" / "master_dark.fits");      // only products: not listed
    Touch(m_root / "Stacks" / "night" / "l.fits");       // but its subfolder with frames is
    Touch(m_root / ".hidden" / "l.fits");                // hidden folders are not searched
    Touch(m_root / "Notes" / "readme.txt");
    fs::create_directory_symlink(m_root / "m31", m_root / "link");
    List();
    EXPECT_EQ(Shown(), (QStringList{
                           QStringLiteral("(this folder) = 1 frame"),
                           QStringLiteral("m31/2024-09-14 = 2 frames"),
                           QStringLiteral("M33/2024-09-14 = 1 frame"),
                           QStringLiteral("Stacks/night = 1 frame"),
                           QStringLiteral("_misc = 1 frame"),
                       }));
    EXPECT_TRUE(Picker().Message().isEmpty());
    EXPECT_EQ(Picker().SelectionSummary(), QStringLiteral("Nothing selected"));
    EXPECT_EQ(Entry(QStringLiteral("(this folder)"))->FullPath(), Q(m_root));
    EXPECT_EQ(AppSettings::Load().MultiFolderRoot, m_root.string());
}

TEST_F(FolderPickerTest, ARootWithFramesOnlyInSubfoldersHasNoEntryOfItsOwn) {
    Touch(m_root / "n1" / "a.fits");
    List();
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("n1 = 1 frame")});
}

TEST_F(FolderPickerTest, ARootWithoutFramesSaysSoAndIsListedAgainOnOpening) {
    Touch(m_root / "n1" / "notes.txt");
    List();
    EXPECT_EQ(Picker().Message(), QStringLiteral("No FITS frames anywhere under this folder."));
    Touch(m_root / "n1" / "a.fits");
    RunTask(Picker().OpenAsync());
    EXPECT_TRUE(Picker().IsVisible());
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("n1 = 1 frame")});
}

TEST_F(FolderPickerTest, ADeletedRootGivesTheSystemsMessage) {
    Touch(m_root / "n1" / "a.fits");
    const fs::path gone = Home().Root() / "gone";
    RunTask(Picker().SetRootAsync(Q(gone)));
    EXPECT_EQ(Picker().Message(), QStringLiteral("Could not read the folder: No such file or directory"));
    EXPECT_EQ(Picker().Folders()->Count(), 0);
    // Opening with a root that does not exist lists nothing and keeps the message.
    RunTask(Picker().OpenAsync());
    EXPECT_EQ(Picker().Message(), QStringLiteral("Could not read the folder: No such file or directory"));
}

TEST_F(FolderPickerTest, AFolderTheUserMayNotOpenIsSkippedWithoutAMessage) {
    Touch(m_root / "open" / "a.fits");
    Touch(m_root / "locked" / "b.fits");
    for (fs::path p = m_root; p != p.parent_path(); p = p.parent_path())
        chmod(p.c_str(), 0755);
    chmod((m_root / "open").c_str(), 0755);
    chmod((m_root / "locked").c_str(), 0700);
    // Root reads every folder, so the walk runs in a child process that gives up root's rights first.
    if (geteuid() != 0) {
        // Without root's rights the folder can be closed to this process itself.
        chmod((m_root / "locked").c_str(), 0);
        const QMap<QString, int> counts = FolderPickerViewModel::CountFrames(Q(m_root), std::stop_token());
        chmod((m_root / "locked").c_str(), 0700);
        EXPECT_EQ(counts.keys(), QStringList{Q(m_root / "open")});
        return;
    }
    const auto walkAsNobody = [this] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            std::_Exit(3);
        const QMap<QString, int> counts = FolderPickerViewModel::CountFrames(Q(m_root), std::stop_token());
        std::_Exit(counts.size() == 1 && counts.value(Q(m_root / "open")) == 1 ? 0 : 1);
    };
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(walkAsNobody(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FolderPickerTest, TheFilterNeedsEveryWordIgnoringCaseAndExtraSpaces) {
    Touch(m_root / "M31" / "2026-09-14" / "a.fits");
    Touch(m_root / "2026-09-02" / "M31 Ha" / "a.fits");
    Touch(m_root / "M33" / "2026-09-14" / "a.fits");
    List();
    QSignalSpy filter(&Picker(), &FolderPickerViewModel::filterChanged);
    int shownWhenAnnounced = -1;
    QObject::connect(&Picker(), &FolderPickerViewModel::filterChanged,
                     [&] { shownWhenAnnounced = Picker().Folders()->Count(); });
    Picker().SetFilter(QStringLiteral("  m31   09 "));
    EXPECT_EQ(filter.count(), 1);
    EXPECT_EQ(shownWhenAnnounced, 2);
    EXPECT_EQ(Shown(), (QStringList{QStringLiteral("2026-09-02/M31 Ha = 1 frame"),
                                    QStringLiteral("M31/2026-09-14 = 1 frame")}));
    Picker().SetFilter(QStringLiteral("   "));
    EXPECT_EQ(Picker().Folders()->Count(), 3);
}

TEST_F(FolderPickerTest, TickShownTouchesOnlyShownEntriesAndHiddenTicksAreAccepted) {
    Touch(m_root / "M31" / "a.fits");
    Touch(m_root / "M31" / "b.fits");
    Touch(m_root / "M33" / "a.fits");
    Touch(m_root / "M42" / "a.fits");
    List();
    Entry(QStringLiteral("M42"))->SetIsChecked(true);
    Picker().SetFilter(QStringLiteral("m3"));
    QSignalSpy summary(&Picker(), &FolderPickerViewModel::selectionSummaryChanged);
    Picker().SelectShownCommand()->executeWith(QStringLiteral("all"));
    EXPECT_EQ(summary.count(), 2); // once per changed entry
    EXPECT_EQ(Picker().SelectionSummary(), QStringLiteral("3 folders \u00B7 4 frames"));
    Picker().SetFilter(QString());
    EXPECT_TRUE(Entry(QStringLiteral("M42"))->IsChecked());
    Picker().SetFilter(QStringLiteral("m31"));
    Picker().SelectShownCommand()->execute(); // no parameter unticks the shown ones
    EXPECT_FALSE(Entry(QStringLiteral("M31"))->IsChecked());
    RunTask(Picker().OpenAsync());
    Picker().AcceptCommand()->execute();
    ASSERT_EQ(Accepted.size(), 1u);
    EXPECT_EQ(Accepted[0], (QStringList{Q(m_root / "M33"), Q(m_root / "M42")}));
    EXPECT_FALSE(Picker().IsVisible());
    // Reopening shows the same ticks.
    RunTask(Picker().OpenAsync());
    EXPECT_TRUE(Entry(QStringLiteral("M33"))->IsChecked());
}

TEST_F(FolderPickerTest, AcceptWithoutATickKeepsTheOverlayOpen) {
    Touch(m_root / "n1" / "a.fits");
    List();
    RunTask(Picker().OpenAsync());
    Picker().AcceptCommand()->execute();
    EXPECT_TRUE(Accepted.empty());
    EXPECT_TRUE(Picker().IsVisible());
}

TEST_F(FolderPickerTest, OneFolderWithOneFrameReadsOneFramesInTheSummary) {
    Touch(m_root / "n1" / "a.fits");
    List();
    QSignalSpy has(&Picker(), &FolderPickerViewModel::hasSelectionChanged);
    Entry(QStringLiteral("n1"))->SetIsChecked(true);
    EXPECT_EQ(Picker().SelectionSummary(), QStringLiteral("1 folder \u00B7 1 frames"));
    EXPECT_EQ(Entry(QStringLiteral("n1"))->FrameLabel(), QStringLiteral("1 frame"));
    EXPECT_EQ(has.count(), 1);
    EXPECT_TRUE(Picker().HasSelection());
}

struct ToggleCase {
    const char* Name;
    std::vector<bool> Before;
    std::vector<bool> After;
};

class FolderPickerToggleTest : public FolderPickerTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(FolderPickerToggleTest, SpaceTicksAMixedSelectionAndUnticksAFullOne) {
    const ToggleCase& c = GetParam();
    for (std::size_t i = 0; i < c.Before.size(); ++i)
        Touch(m_root / ("n" + std::to_string(i)) / "a.fits");
    List();
    std::vector<FolderChoice*> items = Picker().Listing();
    for (std::size_t i = 0; i < c.Before.size(); ++i)
        items[i]->SetIsChecked(c.Before[i]);
    QVariantList selected;
    for (FolderChoice* item : items)
        selected << QVariant::fromValue<QObject*>(item);
    Picker().toggleChecked(selected);
    for (std::size_t i = 0; i < c.After.size(); ++i)
        EXPECT_EQ(items[i]->IsChecked(), c.After[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderPickerToggleTest,
                         ::testing::Values(ToggleCase{"AllTicked", {true, true}, {false, false}},
                                           ToggleCase{"Mixed", {true, false}, {true, true}},
                                           ToggleCase{"NoneTicked", {false, false}, {true, true}}),
                         [](const ::testing::TestParamInfo<ToggleCase>& info) { return std::string(info.param.Name); });

TEST_F(FolderPickerTest, ANewRootWhileTheOldListingIsHeldShowsOnlyTheNewEntries) {
    const fs::path other = Home().Root() / "Other";
    Touch(m_root / "old" / "a.fits");
    Touch(other / "new" / "a.fits");
    const auto oldDone = std::make_shared<std::atomic<bool>>(false);
    Gate gate;
    // However the test ends, the held listing goes free and comes back before the picker goes.
    const auto settle = qScopeGuard([&] {
        gate.Open();
        EXPECT_TRUE(WaitForDone(oldDone)) << "the held listing never came back";
    });
    Picker().ListFolders = [opened = gate.Opened(), slow = Q(m_root)](const QString& root, std::stop_token cancel) {
        if (root == slow)
            opened.wait();
        return FolderPickerViewModel::CountFrames(root, cancel);
    };
    QCoro::Task<void> held = MarkWhenDone(Picker().SetRootAsync(Q(m_root)), oldDone);
    EXPECT_EQ(Picker().Message(), QStringLiteral("Looking for folders with FITS frames…"));
    RunTask(Picker().SetRootAsync(Q(other)));
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("new = 1 frame")});
    gate.Open();
    ASSERT_TRUE(WaitForDone(oldDone));
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("new = 1 frame")});
    EXPECT_EQ(Picker().RootPath(), Q(other));
}

TEST_F(FolderPickerTest, CancelHidesTheOverlayAndKeepsTheListing) {
    Touch(m_root / "n1" / "a.fits");
    List();
    RunTask(Picker().OpenAsync());
    Picker().CancelCommand()->execute();
    EXPECT_FALSE(Picker().IsVisible());
    EXPECT_EQ(Picker().Folders()->Count(), 1);
}

} // namespace
} // namespace vantorel::testing
