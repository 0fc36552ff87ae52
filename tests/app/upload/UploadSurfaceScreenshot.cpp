// The Upload surface drawn on the X display with OpenGL, signed out and signed in, checked by its texts and by
// the colours at their places: the muted ready status, the accent ✓ and the footer's status line.
#include "UploadWindowFixture.h"

#include <functional>

namespace vantorel {
namespace {

using namespace vantorel::test;

// The window's background, behind the status texts.
const QColor Ground(0x0B, 0x0E, 0x14);

// Each test fills `account` and `night` first and calls Open() after that, because Open() hands
// over the account's services and the night's rows as they stand at that moment.
class UploadSurfaceScreenshot : public UploadWindowFixture {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so without a display the application is never started for
        // X11 and the test body does not run.
        if (!HasX11Display())
            GTEST_SKIP() << "no X display";
        StartApp(GuiPlatform::X11);
    }
    // The surface over the night, every row's equipment match taken as confirmed.
    void Open() {
        MakeBatch(account.Services());
        for (const auto& row : vm->Groups()->Rows()) {
            // NeedsConfirmation is a plain field, so the row is notified by hand for the change to
            // reach whatever shows it. The flag does not cover the project match: the signed-in
            // test still finds a confirm button after this.
            row->Group()->NeedsConfirmation = false;
            row->NotifyFlagChanged();
        }
        Load("UploadSurfaceHarness.qml",
             {{"batch", QVariant::fromValue<QObject*>(vm.get())}, {"signedIn", account.SignedIn}});
    }
    // Every shown item of that name, in tree order.
    QList<QQuickItem*> Shown(const QString& name) const {
        QList<QQuickItem*> found;
        // A std::function rather than `auto`, because the lambda has to call itself by name to
        // walk down the tree.
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            if (item->objectName() == name && item->isVisible())
                found.append(item);
            for (QQuickItem* child : item->childItems())
                collect(child);
        };
        collect(window->contentItem());
        return found;
    }
};

TEST_F(UploadSurfaceScreenshot, SignedOut) {
    night.AddMany(5, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Open();
    // Set before the shot, since the footer's colour is read from the grabbed image and not from
    // the item.
    vm->SetUploadStatus(QStringLiteral("Nothing ready to upload."));
    const QImage image = Shot("upload-signed-out");
    EXPECT_EQ(Item("batchStatus")->property("text").toString(), QStringLiteral("1 group from 5 light frames."));
    QQuickItem* project = Item("projectPicker");
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->property("displayText").toString(), QStringLiteral("sign in to see projects"));
    EXPECT_FALSE(Item("createRecords")->isVisible());
    EXPECT_EQ(Item("statusText")->property("text").toString(), QStringLiteral("no equipment assigned"));
    EXPECT_EQ(Item("uploadButton")->property("text").toString(), QStringLiteral("Assign location & equipment to upload"));
    // The probe takes the pixel farthest from Ground, which passes over the blended edges of the
    // letters. The expected C9D3DD lies 190 + 197 + 201 = 588 from Ground.
    const QColor footer = GlyphColour(image, Item("uploadStatus"), Ground);
    EXPECT_TRUE(CloseColour(footer, QColor(0xC9, 0xD3, 0xDD), 6)) << footer.name().toStdString();
}

TEST_F(UploadSurfaceScreenshot, SignedInWithAReadyAndAConfirmRow) {
    account.SignedIn = true;
    account.Locations = {MakeLocation(1, QStringLiteral("Backyard"), 52.23, 21.02)};
    Equipment esprit = MakeEquipment(11, QStringLiteral("Esprit rig"));
    esprit.Telescope = QStringLiteral("Esprit 100");
    esprit.Camera = QStringLiteral("ZWO ASI2600MM Pro");
    esprit.FocalLength = 550;
    esprit.PixelSize = 3.76;
    account.Equipments = {esprit};
    Project andromeda = MakeProject(5, QStringLiteral("Andromeda"));
    andromeda.Ra = 10.6847;
    andromeda.Dec = 41.269;
    account.Projects = {andromeda, MakeProject(6, QStringLiteral("M42"))};
    night.AddMany(6, "m42", RigA + Backyard + Sky("M 42", "83.82", "-5.39"));
    // This target has Andromeda's declination and a right ascension 0.399 degrees higher, about
    // 0.30 degrees on the sky after the cosine of 41.269. Its name matches neither project.
    night.AddMany(6, "alpha", RigA + Backyard + Sky("Target Alpha", "11.0837", "41.269"), 20);
    Open();
    ASSERT_EQ(vm->Groups()->Count(), 2);
    const QImage image = Shot("upload-signed-in");

    QQuickItem* ready = nullptr;
    // Both rows have an item named statusText, so the ready one is picked out by its text.
    for (QQuickItem* status : Shown(QStringLiteral("statusText")))
        if (status->property("text").toString() == QStringLiteral("ready - into existing project"))
            ready = status;
    ASSERT_NE(ready, nullptr);
    const QColor readyColour = GlyphColour(image, ready, Ground);
    EXPECT_TRUE(CloseColour(readyColour, QColor(0x8B, 0x94, 0x9E), 6)) << readyColour.name().toStdString();

    const QList<QQuickItem*> confirms = Shown(QStringLiteral("confirmProject"));
    // An assertion rather than an expectation, because front() below needs a non-empty list.
    ASSERT_EQ(confirms.size(), 1);
    QQuickItem* confirm = confirms.front();
    // The button's face covers more pixels than its label, so the most frequent colour is wanted
    // here; GlyphColour could return the label's colour instead.
    const QColor face = DominantColour(image, confirm);
    EXPECT_TRUE(CloseColour(face, QColor(0x7C, 0x5C, 0xBF), 6)) << face.name().toStdString();
    EXPECT_TRUE(Item("confirmAllButton")->isVisible());
    EXPECT_EQ(Item("confirmAllButton")->property("text").toString(), QStringLiteral("✓ Confirm 1 project match"));
    EXPECT_TRUE(Shown(QStringLiteral("createRecords")).isEmpty()); // every row has its location and equipment
}

} // namespace
} // namespace vantorel
