// The main view model's account: made and started with it, a browser sign-in shows the Upload surface, and the
// scan's light frames reach it.
#include "viewmodels/MainViewModel.h"

#include "sessions/FrameRow.h"
#include "tests/viewmodels/MainViewModelFixture.h"
#include "tests/viewmodels/PublishTestSupport.h"
#include "viewmodels/PublishViewModel.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vantorel::testing {
namespace {

// Runs the view model over the fixture's faked scan and reads the outcome from its account object.
// Vm() makes the view model on first use and Built() then points it at the fixture's folder, so a
// scan test only has to fill m_fake before it awaits ScanAsync().
class MainViewModelAccountTest : public MainViewModelFixture {
protected:
    void Built(MainViewModel& vm) override { vm.SetFolderPath(Folder()); }
};

TEST_F(MainViewModelAccountTest, TheAccountIsMadeAndStartedWithTheMainViewModel) {
    PublishViewModel* publish = Vm().Publish();
    ASSERT_NE(publish, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return publish->IsStarted(); }));
    EXPECT_EQ(publish->AccountStatus(), QStringLiteral("Not signed in."));
    EXPECT_EQ(Vm().Publish(), publish);
}

TEST_F(MainViewModelAccountTest, ABrowserSignInShowsTheUploadSurface) {
    ASSERT_TRUE(Vm().IsFramesSurface());
    // The signal is emitted by hand, with no service behind it, and the surface is read without a
    // wait: the switch has to happen during the emit.
    emit Vm().Publish()->SignedIn();
    EXPECT_TRUE(Vm().IsUploadSurface());
    EXPECT_FALSE(Vm().IsFramesSurface());
}

TEST_F(MainViewModelAccountTest, TheScansReadableLightFramesGoToTheAccountAndAClearEmptiesThem) {
    // Listed with b before a, yet expected back as a, b. The dark and the frame with an error drop
    // out, so four files give two rows.
    m_fake.Files = {Frame("b_light.fits"), Frame("a_light.fits"), Frame("dark.fits"), Frame("broken.fits")};
    m_fake.Results[Frame("dark.fits")] = FakeScan::Dark(Frame("dark.fits"));
    FrameResult broken;
    broken.Path = Frame("broken.fits");
    broken.Error = "IOException: truncated";
    m_fake.Results[Frame("broken.fits")] = broken;
    Await(Vm().ScanAsync());

    FrameRowListModel* lights = Vm().Publish()->Lights();
    ASSERT_EQ(lights->Count(), 2);
    EXPECT_EQ(lights->Items()[0]->Result().Path, Frame("a_light.fits"));
    EXPECT_EQ(lights->Items()[1]->Result().Path, Frame("b_light.fits"));
    // The same rows as the frame table's.
    EXPECT_EQ(lights->Items()[0], Vm().Rows()->Items()[0]);

    // The list pointer was taken before the clear, so the same model must be emptied in place.
    Vm().ClearScan();
    EXPECT_EQ(lights->Count(), 0);
}

} // namespace
} // namespace vantorel::testing
