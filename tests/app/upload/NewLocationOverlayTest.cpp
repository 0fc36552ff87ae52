// The new-location card offscreen: what it shows, what typing and clicking do, its states while busy.
#include "NewLocationOverlayFixture.h"

namespace vantorel {
namespace {

using namespace vantorel::test;

// Reads the card by object name and compares it with `vm`. Look-up and creation stay pending until
// a test sets `Released` on their Hold, so the busy states can be checked without racing the work.
class NewLocationOverlayTest : public NewLocationOverlayFixture {
protected:
    void SetUp() override { StartApp(GuiPlatform::Offscreen); }
    // Text and Enabled use the item without a null check, so they are for names that the loaded
    // card is known to have, and only after Open.
    QString Text(const QString& name) const { return Item(name)->property("text").toString(); }
    bool Enabled(const QString& name) const { return Item(name)->isEnabled(); }
    // Enough for a refusal that is known at once, such as an empty name. A creation that reaches
    // the service needs WaitUntil instead, because Settle only waits for the layout.
    void RunCreate() {
        Click("createNewLocationButton");
        Settle();
    }
    // Lets the layouts take the new sizes.
    void Settle() { ASSERT_TRUE(vantorel::test::Settle(window.get())); }
};

TEST_F(NewLocationOverlayTest, TheCardShowsTheDialogState) {
    Open();
    ASSERT_TRUE(Item("NewLocationOverlaySlot")->isVisible());
    QQuickItem* card = Item("newLocationCard");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->width(), 480);
    // Centred means equal middles: a card of 480 in a window 1000 wide starts at 260 and has its
    // middle at 500. One pixel is allowed for rounding.
    EXPECT_NEAR(card->x() + card->width() / 2, window->width() / 2.0, 1);
    EXPECT_NEAR(card->y() + card->height() / 2, window->height() / 2.0, 1);

    EXPECT_EQ(Text("newLocationHeading"), QStringLiteral("New location"));
    EXPECT_EQ(Text("newLocationFor"), QStringLiteral("For NGC 253 (3 frames). Coordinates from the frames' headers."));
    // Name, latitude and longitude come from the three FarSite headers. None of them gives a
    // height, so the elevation stays empty and shows its placeholder.
    EXPECT_EQ(Text("newLocationName"), QStringLiteral("Hakos Farm"));
    EXPECT_EQ(Text("newLocationLatitude"), QStringLiteral("-23.2376"));
    EXPECT_EQ(Text("newLocationLongitude"), QStringLiteral("16.3614"));
    EXPECT_EQ(Text("newLocationElevation"), QString());
    EXPECT_EQ(Item("newLocationName")->property("placeholderText").toString(),
              QStringLiteral("e.g. Windhoek, or Backyard"));
    EXPECT_EQ(Item("newLocationLatitude")->property("placeholderText").toString(),
              QStringLiteral("-23.46  or  23 27 36 S"));
    EXPECT_EQ(Item("newLocationLongitude")->property("placeholderText").toString(),
              QStringLiteral("18.02  or  18 01 12 E"));
    EXPECT_EQ(Item("newLocationElevation")->property("placeholderText").toString(),
              QStringLiteral("metres (optional)"));
    EXPECT_EQ(Item("findButton")->property("tip").toString(),
              QStringLiteral("Look the place name up on OpenStreetMap and fill in its coordinates"));

    // The account has no equipment at all, so the session's rig is unknown to it and the card
    // offers, already ticked, to create that too.
    QQuickItem* also = Item("newLocationAlsoEquipment");
    EXPECT_TRUE(also->isVisible());
    EXPECT_TRUE(also->property("checked").toBool());
    EXPECT_EQ(Text("newLocationAlsoEquipment"), vm->NewLocationEquipmentText());
    EXPECT_FALSE(Item("newLocationFound")->isVisible());
    EXPECT_FALSE(Item("newLocationError")->isVisible());
    EXPECT_TRUE(Enabled("findButton"));
    EXPECT_TRUE(Enabled("createNewLocationButton"));
    EXPECT_TRUE(Enabled("cancelNewLocationButton"));
}

TEST_F(NewLocationOverlayTest, EmptyLinesTakeNoHeight) {
    Open();
    QQuickItem* card = Item("newLocationCard");
    // Measured with the check box shown and both message lines hidden; the later heights are
    // compared with this one.
    const qreal withoutLines = card->height();

    // A line appears and the card grows by its height and one spacing; it shrinks back when the line goes.
    vm->SetNewLocationName(QString());
    RunCreate();
    QQuickItem* error = Item("newLocationError");
    ASSERT_TRUE(error->isVisible());
    EXPECT_EQ(Text("newLocationError"), QStringLiteral("Give the location a name."));
    EXPECT_NEAR(card->height(), withoutLines + error->height() + 10, 1);

    // Opening the dialog again for no rows clears the error and also removes the check box, so the
    // card ends up lower than it was at the start.
    vm->OpenNewLocation({});
    Settle();
    EXPECT_FALSE(error->isVisible());
    EXPECT_FALSE(Item("newLocationAlsoEquipment")->isVisible()) << "no row needs its equipment";
    const qreal withoutCheckBox = card->height();
    EXPECT_LT(withoutCheckBox, withoutLines);
}

TEST_F(NewLocationOverlayTest, TypingWritesThroughAndTheFieldsFollowTheViewModel) {
    Open();
    QQuickItem* name = Item("newLocationName");
    ClickOn(name);
    ASSERT_TRUE(name->hasActiveFocus());
    // The click may put the cursor anywhere in "Hakos Farm"; End moves it behind the last letter
    // so that the typed text is appended.
    Press(Qt::Key_End);
    for (const char c : std::string(" North"))
        Press(c);
    EXPECT_EQ(vm->NewLocationName(), QStringLiteral("Hakos Farm North"));

    // The other direction: a value set on the view model must show up in the field.
    vm->SetNewLocationLatitude(QStringLiteral("23 15 00 S"));
    EXPECT_EQ(Text("newLocationLatitude"), QStringLiteral("23 15 00 S"));

    QQuickItem* also = Item("newLocationAlsoEquipment");
    // Clicks 8 pixels from the left edge, on the box and not on its long text. Both sides are
    // checked, since the view model and the tick must still agree after a click.
    ClickOn(also, {}, QPointF(8, also->height() / 2));
    EXPECT_FALSE(vm->NewLocationAlsoEquipment());
    EXPECT_FALSE(also->property("checked").toBool());
}

TEST_F(NewLocationOverlayTest, FindAndCreateWaitWhileWorkRunsAndCancelDoesNot) {
    Open();
    Click("findButton");
    // Started is 1 once the look-up has been called, and it then hangs until released, so the busy
    // state below cannot end early.
    WaitUntil([&] { return lookup.Started == 1; });
    // This flag is also true during a look-up, not just during a creation, which is why Find and
    // Create are both disabled in either case.
    EXPECT_TRUE(vm->IsCreatingLocation());
    EXPECT_EQ(Text("newLocationFound"), QStringLiteral("Looking up…"));
    EXPECT_TRUE(Item("newLocationFound")->isVisible());
    EXPECT_FALSE(Enabled("findButton"));
    EXPECT_FALSE(Enabled("createNewLocationButton"));
    EXPECT_TRUE(Enabled("cancelNewLocationButton"));
    lookup.Released = true;
    // The held work looks at Released every 5 ms, so its end has to be waited for.
    WaitUntil([&] { return !vm->IsCreatingLocation(); });
    EXPECT_TRUE(Enabled("findButton"));
    EXPECT_TRUE(Enabled("createNewLocationButton"));
    EXPECT_EQ(Text("newLocationFound"),
              QStringLiteral("Found: Hakos, Khomas, Namibia. Check it is the right place before you Create."));

    Click("createNewLocationButton");
    WaitUntil([&] { return creation.Started == 1; });
    EXPECT_FALSE(Enabled("findButton"));
    EXPECT_FALSE(Enabled("createNewLocationButton"));
    EXPECT_TRUE(Enabled("cancelNewLocationButton"));
    // Closing the dialog does not stop the creation, which still assigns the location.
    Click("cancelNewLocationButton");
    EXPECT_FALSE(vm->IsNewLocationVisible());
    EXPECT_FALSE(Item("NewLocationOverlaySlot")->isVisible());
    // Released only after the dialog has closed, so the assignment below happens with no card on
    // show.
    creation.Released = true;
    WaitUntil([&] { return !vm->IsCreatingLocation(); });
    ASSERT_TRUE(vm->Groups()->Rows().front()->SelectedLocation());
    EXPECT_EQ(vm->UploadStatus(), QStringLiteral("Created location \"Hakos Farm\" and assigned it to 1 row."));
}

TEST_F(NewLocationOverlayTest, ClicksOnTheBackdropDoNothing) {
    Open();
    // The card's position is read next and must be the final one, or the point beside it could
    // fall on the card.
    Settle();
    QQuickItem* card = Item("newLocationCard");
    // One point in each of two opposite corners and one just 20 pixels left of the card, each
    // clicked with the left and the right button. `pageClicks` would count a click that got
    // through to the page behind.
    for (const QPoint at : {QPoint(5, 5), QPoint(int(card->x()) - 20, int(card->y()) + 30),
                            QPoint(window->width() - 5, window->height() - 5)}) {
        ClickAt(window.get(), at);
        ClickAt(window.get(), at, {}, Qt::RightButton);
    }
    EXPECT_TRUE(vm->IsNewLocationVisible());
    EXPECT_EQ(window->property("pageClicks").toInt(), 0);
}

TEST_F(NewLocationOverlayTest, LongTextsWrapInsideTheCard) {
    // An answer without a location but with a text is a refusal. It is set before Create is
    // clicked, because the service copies `answer` when it is called.
    answer = {std::nullopt, QStringLiteral("Could not create the location: the service is being upgraded tonight and "
                                           "accepts no new locations until the work is done; please try again in "
                                           "a few hours or create it on the website")};
    // Released in advance, so this creation does not wait at all.
    creation.Released = true;
    Open();
    Click("createNewLocationButton");
    WaitUntil([&] { return !vm->NewLocationError().isEmpty(); });
    QQuickItem* error = Item("newLocationError");
    QQuickItem* card = Item("newLocationCard");
    ASSERT_TRUE(error->isVisible());
    // The card keeps 20 pixels free on either side: of its 480 the text may use 440, from 20 to
    // 460, with half a pixel allowed for rounding on the right.
    EXPECT_LE(error->width(), card->width() - 40);
    EXPECT_GE(error->property("lineCount").toInt(), 2);
    const QRectF inCard = error->mapRectToItem(card, QRectF(0, 0, error->width(), error->height()));
    EXPECT_GE(inCard.left(), 20);
    EXPECT_LE(inCard.right(), card->width() - 20 + 0.5);
    EXPECT_LE(inCard.bottom(), card->height());
    EXPECT_TRUE(vm->IsNewLocationVisible()) << "a refusal keeps the dialog open";
}

} // namespace
} // namespace vantorel
