// Including frames that look stacked anyway, and leaving them out again, over a faked scan of a small night.
#include "sessions/FrameRow.h"
#include "tests/viewmodels/MainViewModelFixture.h"
#include "viewmodels/BatchGroupRow.h"
#include "viewmodels/MainViewModel.h"

#include <QSignalSpy>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace vantorel::testing {
namespace {

// One case: the night's frames ('s' looks stacked, 'p' plain), which of them are selected, whether the selection
// is included or left out (after an optional include of every stacked frame), and what follows.
struct InclusionCase {
    std::string Name;
    std::string Frames;              // one letter per frame: 's' looks stacked, 'p' does not
    std::vector<int> Selected;       // indices into the table
    bool IncludeFirst = false;       // include every stacked frame before the command under test
    bool Include = true;             // the command under test: IncludeAnyway (true) or LeaveOut (false)
    bool CanInclude = false;         // IncludeAnywayCommand available before the command
    bool CanLeave = false;           // LeaveOutCommand available before the command
    int Changed = 0;                 // rows whose inclusion changed
    QString Status;                  // the status line afterwards (empty: unchanged)
};

void PrintTo(const InclusionCase& c, std::ostream* out) {
    *out << c.Name;
}

class MainViewModelInclusionTest : public MainViewModelFixture, public ::testing::WithParamInterface<InclusionCase> {
protected:
    void Built(MainViewModel& vm) override { CheckModels({vm.Rows(), vm.Sessions(), vm.Batch()->Groups()}); }

    // Scans a night whose frames are named after `frames`: stacked-looking ones carry a stacking product's name.
    MainViewModel& ScanNight(const std::string& frames) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const std::string name = (frames[i] == 's' ? "M31_session_" : "M31_L_300s_") + std::to_string(1000 + i) + ".fits";
            const std::string path = Frame(name);
            FrameResult result = FakeScan::Light(path);
            m_fake.Results[path] = result;
            paths.push_back(path);
        }
        m_fake.Files = paths;
        MainViewModel& vm = Vm();
        vm.SetFolderPath(Folder());
        RunTask(vm.ScanAsync());
        return vm;
    }

    // The frames the Upload tab grouped into its rows.
    int GroupedFrames() const {
        int frames = 0;
        for (const auto& row : m_vm->Batch()->Groups()->Rows())
            frames += row->FrameCount();
        return frames;
    }
    // The table's rows in the order the scan found them (by file name).
    std::shared_ptr<FrameRow> Row(int index) const {
        std::vector<std::shared_ptr<FrameRow>> rows = m_vm->AllRows();
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a->Result().Path.substr(a->Result().Path.size() - 9) <
                                                            b->Result().Path.substr(b->Result().Path.size() - 9); });
        return rows.at(std::size_t(index));
    }
    void Select(const std::vector<int>& indices) {
        std::vector<std::shared_ptr<FrameRow>> rows;
        for (int index : indices)
            rows.push_back(Row(index));
        m_vm->SetFrameSelection(rows);
    }
};

TEST_P(MainViewModelInclusionTest, ChangesTheSelectedRowsAndSaysSo) {
    const InclusionCase& c = GetParam();
    MainViewModel& vm = ScanNight(c.Frames);
    const int stacked = int(std::count(c.Frames.begin(), c.Frames.end(), 's'));
    ASSERT_EQ(GroupedFrames(), int(c.Frames.size()) - stacked);

    if (c.IncludeFirst) {
        std::vector<int> all(c.Frames.size());
        std::iota(all.begin(), all.end(), 0);
        Select(all);
        vm.IncludeAnywayCommand()->execute();
        ASSERT_EQ(GroupedFrames(), int(c.Frames.size()));
    }
    QSignalSpy include(vm.IncludeAnywayCommand(), &Command::canExecuteChanged);
    QSignalSpy leave(vm.LeaveOutCommand(), &Command::canExecuteChanged);
    Select(c.Selected);
    EXPECT_EQ(include.count(), 1);
    EXPECT_EQ(leave.count(), 1);
    EXPECT_EQ(vm.IncludeAnywayCommand()->CanExecute(), c.CanInclude);
    EXPECT_EQ(vm.LeaveOutCommand()->CanExecute(), c.CanLeave);

    const QString before = vm.StatusText();
    const int groupedBefore = GroupedFrames();
    QSignalSpy status(&vm, &MainViewModel::statusTextChanged);
    QSignalSpy sessions(&vm, &MainViewModel::sessionsChanged);
    QSignalSpy groups(vm.Batch()->Groups(), &QAbstractItemModel::modelReset);
    // The body runs as the key handling would run it, whatever the can-execute rule says.
    if (c.Include)
        vm.IncludeAnyway();
    else
        vm.LeaveOut();

    EXPECT_EQ(GroupedFrames() - groupedBefore, c.Include ? c.Changed : -c.Changed);
    if (c.Changed == 0) {
        EXPECT_EQ(vm.StatusText(), before);
        EXPECT_EQ(status.count(), 0);
        EXPECT_EQ(sessions.count(), 0);
        EXPECT_EQ(groups.count(), 0);
    } else {
        EXPECT_EQ(vm.StatusText(), c.Status);
        EXPECT_FALSE(vm.IsError());
        EXPECT_GE(sessions.count(), 1);
        EXPECT_GE(groups.count(), 1);
    }
    // Each selected stacked-looking row now carries the choice; the plain ones never do.
    for (int index : c.Selected) {
        const bool looksStacked = c.Frames[std::size_t(index)] == 's';
        EXPECT_EQ(Row(index)->ForceInclude(), looksStacked && c.Include)
            << "row " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainViewModelInclusionTest,
    ::testing::Values(
        InclusionCase{"ThreeOfFiveLookStacked", "spsps", {0, 1, 2, 3, 4}, false, true, true, false, 3,
                      "3 frames will be uploaded although they look stacked."},
        InclusionCase{"OneFrame", "psp", {1}, false, true, true, false, 1,
                      "1 frame will be uploaded although it looks stacked."},
        InclusionCase{"PlainFramesOnly", "psp", {0, 2}, false, true, false, false, 0, ""},
        InclusionCase{"NothingSelected", "ss", {}, false, true, false, false, 0, ""},
        InclusionCase{"LeaveOutAgain", "spsps", {0, 1, 2, 3, 4}, true, false, false, true, 3,
                      "3 frames left out again."},
        InclusionCase{"LeaveOutOne", "ss", {1}, true, false, false, true, 1, "1 frame left out again."},
        InclusionCase{"LeaveOutWhatIsLeftOut", "ss", {0, 1}, false, false, true, false, 0, ""},
        InclusionCase{"IncludeWhatIsIncluded", "sps", {0, 2}, true, true, false, true, 0, ""}),
    [](const ::testing::TestParamInfo<InclusionCase>& info) { return info.param.Name; });

class MainViewModelInclusionOnceTest : public MainViewModelInclusionTest {};

TEST_F(MainViewModelInclusionOnceTest, ARerunChangesNothingAndKeepsTheStatus) {
    MainViewModel& vm = ScanNight("spsps");
    Select({0, 1, 2, 3, 4});
    vm.IncludeAnywayCommand()->execute();
    ASSERT_EQ(vm.StatusText(), QStringLiteral("3 frames will be uploaded although they look stacked."));
    vm.SetStatus("Something else.", false);
    QSignalSpy sessions(&vm, &MainViewModel::sessionsChanged);
    QSignalSpy groups(vm.Batch()->Groups(), &QAbstractItemModel::modelReset);
    EXPECT_FALSE(vm.IncludeAnywayCommand()->CanExecute());
    vm.IncludeAnyway();
    EXPECT_EQ(vm.StatusText(), QStringLiteral("Something else."));
    EXPECT_EQ(sessions.count(), 0);
    EXPECT_EQ(groups.count(), 0);
    // Leaving out is available now, and brings the three back to where they were.
    EXPECT_TRUE(vm.LeaveOutCommand()->CanExecute());
    vm.LeaveOutCommand()->execute();
    EXPECT_EQ(vm.StatusText(), QStringLiteral("3 frames left out again."));
    EXPECT_EQ(GroupedFrames(), 2);
    EXPECT_TRUE(vm.IncludeAnywayCommand()->CanExecute());
}

TEST_F(MainViewModelInclusionOnceTest, TheViewHandsOverRowObjectsAndTheCountFollowsTheCulture) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::string frames(1200, 's');
    MainViewModel& vm = ScanNight(frames);
    QVariantList rows;
    for (const auto& row : vm.AllRows())
        rows.append(QVariant::fromValue<QObject*>(row.get()));
    // Something that is no row of the table is passed over.
    QObject stranger;
    rows.append(QVariant::fromValue<QObject*>(&stranger));
    ASSERT_TRUE(QMetaObject::invokeMethod(&vm, "setFrameSelection", Q_ARG(QVariantList, rows)));
    EXPECT_EQ(vm.SelectedFrames().size(), std::size_t(1200));
    vm.IncludeAnywayCommand()->execute();
    EXPECT_EQ(vm.StatusText(), QStringLiteral("1.200 frames will be uploaded although they look stacked."));
    EXPECT_EQ(GroupedFrames(), 1200);
}

} // namespace
} // namespace vantorel::testing
