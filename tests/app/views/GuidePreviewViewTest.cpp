// The getting-started column and the upload-preview overlay as QML draws them: badges, details and the one
// action button per state, the closing note, the card that never grows past 640 with long JSON, and a
// backdrop that swallows clicks. Offscreen with the software renderer, and again on the X display (Xvfb).
#include "tests/app/QuickTestSupport.h"
#include "tests/app/QuickWaits.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)

using namespace vantorel::test;

namespace {

// The two builds of this file name their cases apart, so that each keeps its own test labels.
#ifdef VANTOREL_GUIDE_X11
constexpr GuiPlatform kPlatform = GuiPlatform::X11;
// Has to stand before the class and the TEST_F lines. The preprocessor then renames the fixture
// and the suites together, and the same test bodies register under the X11 name.
#define GuidePreviewViewTest GuidePreviewViewX11Test
#else
constexpr GuiPlatform kPlatform = GuiPlatform::Offscreen;
#endif

// Builds a fresh engine, window and harness model for each test, so changes to the model do not
// reach the next one. Tests set properties on vm and its steps, wait for the bindings to follow,
// then read item properties, geometry or grabbed pixels.
class GuidePreviewViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves engine and window null, which is fine because the test body is not
        // run either.
        if (kPlatform == GuiPlatform::X11 && !HasX11Display()) {
            GTEST_SKIP() << "no X display";
        }
        EnsureGuiApp(kPlatform);
        engine = std::make_unique<QQmlEngine>();
        // Lets the engine find QML modules that are built into the program as resources.
        engine->addImportPath(QStringLiteral("qrc:/"));
        // The macro is a string literal joined to the path at compile time. The harness is read
        // from the source tree at run time, so that tree has to be present where the test runs.
        QQmlComponent component(
            engine.get(), QUrl::fromLocalFile(QStringLiteral(VANTOREL_SOURCE_DIR "/tests/app/views/GuidePreviewHarness.qml")));
        // Gives null when the QML has errors, and errorString then says which. The caller owns the
        // new object, and window takes it over below.
        QObject* object = component.create();
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        // Clicks and grabs need a window that is already on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        vm = window->property("viewModel").value<QObject*>();
        ASSERT_NE(vm, nullptr);
    }
    QQuickItem* Item(const QString& name) const { return FindItem(window->contentItem(), name); }
    QObject* Step(int number) const
    {
        // Tests number the steps from 1 and the list counts from 0, so Step(2) reads index 1.
        return QQmlListReference(vm, "guideSteps").at(number - 1);
    }
    // The drawn item of a step, and a named item inside it.
    QQuickItem* StepItem(int number) const
    {
        QList<QQuickItem*> found;
        Collect(window->contentItem(), "GuideStep", found);
        // Relies on Collect finding the steps in their drawn order. A number past the last step
        // gives null; the number must be at least 1.
        return number - 1 < found.size() ? found[number - 1] : nullptr;
    }
    // Adds an item before it descends into its children, so matches come out in tree order. It
    // follows childItems, the visual tree, because items made by a view or repeater need not be
    // found through QObject parentage.
    static void Collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& found)
    {
        if (root->objectName() == name) {
            found << root;
        }
        for (QQuickItem* child : root->childItems()) {
            Collect(child, name, found);
        }
    }
    QQuickItem* In(int step, const QString& name) const { return FindItem(StepItem(step), name); }
    // Reads the command object's own run counter, so a test can tell a single run from none or
    // two. The command has to exist on the owner, as the pointer is used unchecked.
    int Runs(QObject* owner, const char* command) const
    {
        return owner->property(command).value<QObject*>()->property("runs").toInt();
    }
    // Brings items with different parents into one coordinate system, so that their edges can be
    // compared.
    QRectF SceneRect(QQuickItem* item) const
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    // Clicks the item's middle where the window shows it, once laid out.
    void Click(QQuickItem* item) { ClickItem(window.get(), item); }
    void Dump(const QString& name)
    {
        // Pictures are written when the variable names a folder. The result of save is not
        // checked, so a picture that cannot be written does not fail a test.
        if (qEnvironmentVariableIsSet("VANTOREL_GALLERY_DUMP")) {
            Grab(window.get()).save(qEnvironmentVariable("VANTOREL_GALLERY_DUMP") + "/" + name + ".png");
        }
    }

    // Declared before window and therefore destroyed after it, since QML objects must not outlive
    // their engine.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    // Borrowed from the window's property, not owned.
    QObject* vm = nullptr;
};

TEST_F(GuidePreviewViewTest, EachStepShowsTheBadgeAndDetailsOfItsState)
{
    // Proves that there are five steps before the loop below uses In on them without a null check.
    ASSERT_NE(StepItem(5), nullptr);
    // The items exist before they are laid out; a height above 0 shows that the layout has run.
    WAIT_UNTIL(StepItem(1) && StepItem(1)->height() > 0, 15000);
    struct Expect {
        int Step;
        const char* Badge;
        bool Details;
        bool Button;
    };
    // The harness starts with step 1 done, step 2 current and the rest to do. Details belong to
    // the first two, the button to the current step alone.
    for (const Expect& e : {Expect{1, "DoneBadge", true, false}, Expect{2, "CurrentBadge", true, true},
                            Expect{3, "TodoBadge", false, false}, Expect{4, "TodoBadge", false, false},
                            Expect{5, "TodoBadge", false, false}}) {
        for (const char* badge : {"DoneBadge", "CurrentBadge", "TodoBadge"}) {
            // Checks all three badges against the expected one, so a second badge showing by
            // mistake fails too. The QString makes this a comparison of text, not of pointers.
            EXPECT_EQ(In(e.Step, badge)->isVisible(), QString(badge) == e.Badge) << e.Step << badge;
        }
        EXPECT_EQ(In(e.Step, "GuideStepDetails")->isVisible(), e.Details) << e.Step;
        EXPECT_EQ(In(e.Step, "GuideStepAction")->isVisible(), e.Button) << e.Step;
    }
    // Step 3 has an action but is not current: no button. Its title is greyed.
    EXPECT_EQ(In(3, "GuideStepTitle")->property("color").value<QColor>(), QColor("#FF8B949E"));
    EXPECT_EQ(In(2, "GuideStepTitle")->property("color").value<QColor>(), QColor("#FFE6EDF3"));
    EXPECT_EQ(In(2, "GuideStepAction")->property("text").toString(), QStringLiteral("Scan"));
    EXPECT_EQ(Item("GuideProgress")->property("text").toString(), QStringLiteral("1 of 5"));
    EXPECT_FALSE(Item("GuideCompleteNote")->isVisible());

    const QImage image = Grab(window.get());
    // The current step is a filled block; the done badge is green, the current one an accent ring.
    EXPECT_TRUE(CloseColour(PixelAt(image, StepItem(2), StepItem(2)->width() - 6, StepItem(2)->height() / 2),
                            QColor("#FF1A1F2B")));
    // Takes the same relative point as for step 2, so the difference lies in the fill and not in
    // the place sampled.
    EXPECT_FALSE(CloseColour(PixelAt(image, StepItem(1), StepItem(1)->width() - 6, StepItem(1)->height() / 2),
                             QColor("#FF1A1F2B")));
    EXPECT_TRUE(CloseColour(PixelAt(image, In(1, "DoneBadge"), 3, 10), QColor("#FF3FB950"), 12));
    // Samples the middle of the ring's upper edge, where its line blends with its surroundings,
    // hence the wider tolerance of 40.
    EXPECT_TRUE(CloseColour(PixelAt(image, In(2, "CurrentBadge"), 10, 0.7), QColor("#FF7C5CBF"), 40));
    Dump("guide-step-two");

    Click(In(2, "GuideStepAction"));
    EXPECT_EQ(Step(2)->property("command").value<QObject*>()->property("runs").toInt(), 1);
}

TEST_F(GuidePreviewViewTest, ACurrentStepWithoutAnActionShowsItsDetailButNoButton)
{
    // The flags are independent, so step 2 has to lose isCurrent here before step 4 gains it.
    Step(2)->setProperty("isCurrent", false);
    Step(2)->setProperty("isDone", true);
    Step(3)->setProperty("isDone", true);
    Step(4)->setProperty("isCurrent", true);
    WAIT_UNTIL(Prop(In(4, "GuideStepDetails"), "visible").toBool(), 15000);
    EXPECT_TRUE(In(4, "CurrentBadge")->isVisible());
    EXPECT_FALSE(In(4, "GuideStepAction")->isVisible());
    // A finished step keeps its details but loses its button, although step 2 still has an action.
    EXPECT_FALSE(In(2, "GuideStepAction")->isVisible());
    EXPECT_TRUE(In(2, "GuideStepDetails")->isVisible());
    EXPECT_TRUE(In(2, "DoneBadge")->isVisible());
}

TEST_F(GuidePreviewViewTest, AllDoneShowsTicksTheNoteAndNoFilledStep)
{
    for (int n = 1; n <= 5; ++n) {
        Step(n)->setProperty("isCurrent", false);
        Step(n)->setProperty("isDone", true);
    }
    // The closing note and the progress text have properties of their own, set here besides the
    // steps' flags.
    vm->setProperty("guideComplete", true);
    vm->setProperty("guideProgress", "All done");
    WAIT_UNTIL(Prop(Item("GuideCompleteNote"), "visible").toBool(), 15000);
    EXPECT_EQ(Item("GuideProgress")->property("text").toString(), QStringLiteral("All done"));
    const QImage image = Grab(window.get());
    for (int n = 1; n <= 5; ++n) {
        EXPECT_TRUE(In(n, "DoneBadge")->isVisible());
        EXPECT_FALSE(In(n, "GuideStepAction")->isVisible());
        EXPECT_FALSE(CloseColour(PixelAt(image, StepItem(n), StepItem(n)->width() - 6, 4), QColor("#FF1A1F2B")));
    }
    // The note sits below the last step, inside the card.
    EXPECT_GT(SceneRect(Item("GuideCompleteNote")).top(), SceneRect(StepItem(5)).bottom());
    EXPECT_LT(SceneRect(Item("GuideCompleteNote")).bottom(), SceneRect(Item("GuideCard")).bottom());
    Dump("guide-all-done");
}

TEST_F(GuidePreviewViewTest, TheHeaderButtonsFoldAndCloseTheGuide)
{
    QQuickItem* fold = Item("GuideFoldButton");
    QQuickItem* close = Item("GuideCloseButton");
    ASSERT_TRUE(fold && close);
    EXPECT_EQ(fold->property("text").toString(), QStringLiteral("\u2013"));
    EXPECT_EQ(fold->property("tip").toString(), QStringLiteral("Fold into the status bar"));
    EXPECT_EQ(close->property("tip").toString(), QStringLiteral("Close - the ? button (or F1) brings it back"));
    // The cross is drawn, not a character.
    EXPECT_EQ(close->property("text").toString(), QString());
    EXPECT_FALSE(close->property("iconPath").toString().isEmpty());
    Click(fold);
    Click(close);
    EXPECT_EQ(Runs(vm, "collapseGuideCommand"), 1);
    EXPECT_EQ(Runs(vm, "closeGuideCommand"), 1);
    // Counts clicks that got through to what lies under the card; both header buttons must have
    // consumed theirs.
    EXPECT_EQ(window->property("clicksBelow").toInt(), 0);
    // The card keeps the column's width: 340 less nothing.
    EXPECT_NEAR(SceneRect(Item("GuideCard")).width(), 340, 1);
}

TEST_F(GuidePreviewViewTest, TenThousandJsonLinesScrollInsideACardOf640)
{
    QString json = QStringLiteral("{\n");
    for (int i = 0; i < 10000; ++i) {
        // The values run 0, 1.5, 3 and so on. With the braces and the last field the text has
        // 10,003 lines, far more than the card can hold.
        json += QStringLiteral("  \"Field%1\": %2,\n").arg(i).arg(i * 1.5);
    }
    // One line with 400 characters makes the text wider than its box, which the check on the width
    // needs.
    json += QStringLiteral("  \"Last\": \"") + QString(400, QLatin1Char('x')) + QStringLiteral("\"\n}");
    vm->setProperty("previewJson", json);
    vm->setProperty("isPreviewVisible", true);
    QQuickItem* card = Item("PreviewCard");
    QQuickItem* box = Item("PreviewJsonBox");
    QQuickItem* text = Item("PreviewJson");
    ASSERT_TRUE(card && box && text);
    WAIT_UNTIL(card->isVisible(), 15000);
    // The height settles after the overlay appears, so it is waited for. The exact comparison
    // shows that the card stops at its limit.
    WAIT_UNTIL(card->height() == 640.0, 15000) << card->height();
    EXPECT_EQ(card->width(), 620.0);
    const QRectF cardRect = SceneRect(card);
    // Centred at 640, 400, the 620 by 640 card spans about 330 to 950 across and 80 to 720 down.
    // The backdrop clicks at 40, 40 and 1240, 760 fall clear of it.
    EXPECT_NEAR(cardRect.center().x(), 640, 1);
    EXPECT_NEAR(cardRect.center().y(), 400, 1);
    // The box takes what the title, summary and button leave, inside the card.
    EXPECT_GT(box->height(), 100);
    EXPECT_LE(SceneRect(box).bottom(), cardRect.bottom() - 20);
    EXPECT_GT(SceneRect(Item("PreviewCloseButton")).top(), SceneRect(box).bottom());
    // The text is taller and wider than its box: both ways scroll; nothing wraps.
    EXPECT_GT(text->height(), box->height() * 10);
    EXPECT_GT(text->width(), box->width());
    EXPECT_EQ(text->property("readOnly").toBool(), true);
    // 0 is TextEdit.NoWrap.
    EXPECT_EQ(text->property("wrapMode").toInt(), 0);
    const QFont font = text->property("font").value<QFont>();
    EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // QFontInfo describes the font really in use, so a proportional substitute would fail here
    // even if the family name asked for matches.
    EXPECT_TRUE(QFontInfo(font).fixedPitch());
    Dump("preview-long");

    // A click on the backdrop does nothing: the overlay stays and nothing below hears it.
    ClickAt(window.get(), QPoint(40, 40));
    ClickAt(window.get(), QPoint(1240, 760));
    EXPECT_EQ(Runs(vm, "closePreviewCommand"), 0);
    EXPECT_EQ(window->property("clicksBelow").toInt(), 0);
    // Shows that the command does run from its button, which gives the zero count after the
    // backdrop clicks its meaning.
    Click(Item("PreviewCloseButton"));
    EXPECT_EQ(Runs(vm, "closePreviewCommand"), 1);
}

TEST_F(GuidePreviewViewTest, AShortRecordGivesAShortCardWithTheSummaryLines)
{
    // previewJson is left as the harness has it, which gives the short record.
    vm->setProperty("isPreviewVisible", true);
    QQuickItem* card = Item("PreviewCard");
    ASSERT_NE(card, nullptr);
    WAIT_UNTIL(card->isVisible(), 15000);
    EXPECT_LT(card->height(), 640);
    EXPECT_EQ(Item("PreviewTitle")->property("text").toString(), QStringLiteral("What gets sent: M 42"));
    // Eight pieces mean seven line breaks in the summary.
    EXPECT_EQ(Item("PreviewSummary")->property("text").toString().split('\n').size(), 8);
    QQuickItem* box = Item("PreviewJsonBox");
    QQuickItem* text = Item("PreviewJson");
    // The box is as tall as its text, so nothing has to scroll; the 1 allows for rounding.
    EXPECT_GE(box->height() + 1, text->height());
    const QImage image = Grab(window.get());
    // The dark box and the dimmed backdrop.
    EXPECT_TRUE(CloseColour(PixelAt(image, box, box->width() - 4, box->height() / 2), QColor("#FF0B0E14")));
    // Reads the picture's corner directly, in image pixels, well outside the card, where the
    // dimming alone decides the colour.
    EXPECT_TRUE(CloseColour(image.pixelColor(5, 5), QColor(3, 4, 6), 6));
    Dump("preview-short");
}

} // namespace
