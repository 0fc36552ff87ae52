/*
 * Exercises a list model of shared frame rows through Qt's own model interface: the data under its
 * roles, the ownership of handed-out row objects and the signals for changes, inserts and resets.
 * The fixture pairs the model with a QAbstractItemModelTester, so a broken model contract aborts
 * the run even where a test checks something else. Tests keep their own shared pointers to rows,
 * which lets them call a row's setters after the model has let go of it and count the dataChanged
 * signals that follow.
 */
#include "viewmodels/FrameRowListModel.h"

#include "sessions/FrameRow.h"
#include "tests/viewmodels/ViewModelTestSupport.h"

#include <QAbstractItemModelTester>
#include <QQmlEngine>
#include <QSignalSpy>

namespace vantorel::testing {
namespace {

// Sets header fields and no measurements, so the row reads as "header only". The path
// "/night/a.fits" later shows up split into the name a.fits and the folder /night.
std::shared_ptr<FrameRow> Light(const std::string& name) {
    FrameResult result;
    result.Path = "/night/" + name;
    result.ImageType = "LIGHT";
    result.Object = "M31";
    result.Filter = "Ha";
    result.ExpTime = "300";
    return std::make_shared<FrameRow>(std::move(result));
}

class FrameRowListModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        PinCultureAndZone();
        EnsureApp();
    }
    FrameRowListModel m_model;
    // Declared after m_model because it takes its address: it is built second and destroyed first.
    QAbstractItemModelTester m_tester{&m_model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(FrameRowListModelTest, ShowsEachMemberUnderItsRole) {
    m_model.Append({Light("a.fits")});
    const QModelIndex first = m_model.index(0);
    EXPECT_EQ(m_model.data(first, FrameRowListModel::NameRole).toString(), QStringLiteral("a.fits"));
    EXPECT_EQ(m_model.data(first, FrameRowListModel::FolderRole).toString(), QStringLiteral("/night"));
    EXPECT_EQ(m_model.data(first, FrameRowListModel::TargetNameRole).toString(), QStringLiteral("M31"));
    EXPECT_EQ(m_model.data(first, FrameRowListModel::FilterRole).toString(), QStringLiteral("Ha"));
    EXPECT_EQ(m_model.data(first, FrameRowListModel::ExposureTextRole).toString(), QStringLiteral("300 s"));
    EXPECT_EQ(m_model.data(first, FrameRowListModel::StatusRole).toString(), QStringLiteral("header only"));
    // Light gives no star measurement, so the role must yield an invalid QVariant rather than a
    // zero.
    EXPECT_FALSE(m_model.data(first, FrameRowListModel::StarsRole).isValid());
    EXPECT_TRUE(m_model.roleNames().values().contains("row"));
}

TEST_F(FrameRowListModelTest, TheRowRoleHandsOutTheRowItselfKeptByCpp) {
    auto row = Light("a.fits");
    m_model.Append({row});
    QObject* object = m_model.data(m_model.index(0), FrameRowListModel::RowRole).value<QObject*>();
    EXPECT_EQ(object, row.get());
    // The row belongs to a shared_ptr, so the QML engine must not garbage-collect it.
    EXPECT_EQ(QQmlEngine::objectOwnership(object), QQmlEngine::CppOwnership);
}

TEST_F(FrameRowListModelTest, ARowsNoticesBecomeDataChangedOnTheirRoles) {
    auto first = Light("a.fits");
    auto second = Light("b.fits");
    m_model.Append({first, second});
    QSignalSpy changed(&m_model, &QAbstractItemModel::dataChanged);
    second->SetSyncNote(QStringLiteral("synced"));
    ASSERT_EQ(changed.count(), 3); // Status, StatusBrush, SyncNote
    for (const auto& arguments : changed) {
        EXPECT_EQ(arguments[0].toModelIndex().row(), 1);
        EXPECT_EQ(arguments[1].toModelIndex().row(), 1);
    }
    // Argument 2 of dataChanged is the role list. The last of the three notices, SyncNote, arrives
    // as IsSyncedRole.
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{FrameRowListModel::StatusRole});
    EXPECT_EQ(changed[2][2].value<QList<int>>(), QList<int>{FrameRowListModel::IsSyncedRole});
    changed.clear();
    first->SetTargetName(QStringLiteral("Andromeda"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{FrameRowListModel::TargetNameRole});
}

TEST_F(FrameRowListModelTest, ARemovedOrReplacedRowIsNoLongerWatched) {
    auto first = Light("a.fits");
    auto second = Light("b.fits");
    m_model.Append({first, second});
    EXPECT_TRUE(m_model.Remove(first.get()));
    // The local shared_ptr keeps the row alive, so its address is still valid for a second,
    // failing removal.
    EXPECT_FALSE(m_model.Remove(first.get()));
    QSignalSpy changed(&m_model, &QAbstractItemModel::dataChanged);
    first->SetTargetName(QStringLiteral("gone"));
    EXPECT_EQ(changed.count(), 0);
    second->SetTargetName(QStringLiteral("kept"));
    ASSERT_EQ(changed.count(), 1);
    // With the first row gone, the second has moved from index 1 to 0, and its notice must carry
    // the new position.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);

    QSignalSpy reset(&m_model, &QAbstractItemModel::modelReset);
    m_model.Reset({first});
    EXPECT_EQ(reset.count(), 1);
    changed.clear();
    second->SetTargetName(QStringLiteral("no longer shown"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(m_model.Count(), 1);
}

TEST_F(FrameRowListModelTest, AnAppendIsOneInsert) {
    QSignalSpy inserted(&m_model, &QAbstractItemModel::rowsInserted);
    QSignalSpy count(&m_model, &FrameRowListModel::countChanged);
    m_model.Append({Light("a.fits"), Light("b.fits"), Light("c.fits")});
    // An empty append after three rows would otherwise announce an insert from 3 to 2, so it must
    // emit nothing.
    m_model.Append({});
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(count.count(), 1);
}

} // namespace
} // namespace vantorel::testing
