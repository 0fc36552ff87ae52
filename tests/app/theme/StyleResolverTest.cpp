/*
 * Checks which rule wins when several match a control, and what value comes out. The case table
 * asks the resolver from Styles for finished values by kind, classes and state, while the tests
 * after it mostly build their own resolver and ask for the number of the winning rule, which pins
 * down the ranking itself. One test walks the raw rule table, because ranking depends on its
 * order. Expected values are written out here, so a change to a rule's value or position has to be
 * matched in this code.
 */
#include "app/theme/StyleResolver.h"

#include <QColor>
#include <gtest/gtest.h>

#include <set>

using namespace vantorel;

namespace {

// One question to the resolver and the answer it must give. Name also becomes the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct RuleCase {
    const char* Name;
    const char* Kind;
    QStringList Classes;
    // A set of state bits, not a single choice: the TabCheckedFaceTransparent case combines
    // StyleChecked with StyleHover.
    int State;
    const char* Property;
    QVariant Expected;
};

// GoogleTest prints a failing parameter through this operator. It has to stay in the namespace of
// RuleCase to be found by argument lookup; otherwise the raw bytes are printed.
std::ostream& operator<<(std::ostream& os, const RuleCase& c)
{
    return os << c.Name;
}

// Builds the map form in which four-sided values are compared. The order is left, top, right,
// bottom, so Pad(0, 0, 0, 2) is a line along the bottom edge alone.
QVariantMap Pad(double l, double t, double r, double b)
{
    return {{"left", l}, {"top", t}, {"right", r}, {"bottom", b}};
}

// Related rows are meant to be read together, since they show one rule overriding another. For
// example, "link" with "good" is green, #FF3FB950, at rest, but under StyleHover it takes
// #FFB9C6D4, the same colour as a plain link. A new row becomes a test without further code.
const RuleCase kCases[] = {
    {"AccentHoverTakesAccentHoverBrush", "button", {"accent"}, StyleHover, "background", QColor("#FF8E6FD0")},
    {"AccentDisabled", "button", {"accent"}, StyleDisabled, "background", QColor("#FF3A3350")},
    {"AccentNormal", "button", {"accent"}, StyleNone, "background", QColor("#FF7C5CBF")},
    {"AccentText", "button", {"accent"}, StyleNone, "textColor", QColor("#FFFFFFFF")},
    {"PlainButtonHover", "button", {}, StyleHover, "background", QColor("#FF232B38")},
    {"PlainButtonHoverBorder", "button", {}, StyleHover, "borderColor", QColor("#FF39424F")},
    {"PlainButton", "button", {}, StyleNone, "background", QColor("#FF1A2029")},
    {"ToolHasNoBorder", "button", {"tool"}, StyleNone, "borderWidth", Pad(0, 0, 0, 0)},
    {"ToolIsTransparent", "button", {"tool"}, StyleNone, "background", QColor("#00FFFFFF")},
    {"ToolTextMuted", "button", {"tool"}, StyleNone, "textColor", QColor("#FF8B949E")},
    {"ToolHoverTextPrimary", "button", {"tool"}, StyleHover, "textColor", QColor("#FFE6EDF3")},
    {"ToolHoverFace", "button", {"tool"}, StyleHover, "background", QColor("#FF1B212B")},
    {"ColheadNoBorder", "button", {"colhead"}, StyleNone, "borderWidth", Pad(0, 0, 0, 0)},
    {"ColheadHoverTakesGenericHover", "button", {"colhead"}, StyleHover, "background", QColor("#FF232B38")},
    {"ColheadHoverBorder", "button", {"colhead"}, StyleHover, "borderColor", QColor("#FF39424F")},
    {"ColheadHoverText", "button", {"colhead"}, StyleHover, "textColor", QColor("#FFE6EDF3")},
    {"RowlinkNoBorder", "button", {"rowlink"}, StyleNone, "borderWidth", Pad(0, 0, 0, 0)},
    {"RowlinkHoverUnderlined", "button", {"rowlink"}, StyleHover, "underline", true},
    {"RecentTransparent", "button", {"recent"}, StyleNone, "background", QColor("#00FFFFFF")},
    {"StopRed", "button", {"stop"}, StyleNone, "background", QColor("#FFD1383A")},
    {"StopHover", "button", {"stop"}, StyleHover, "background", QColor("#FFE5484A")},
    {"StopBorderFromStop", "button", {"stop"}, StyleNone, "borderColor", QColor("#FFD1383A")},
    {"LinkPadding", "button", {"link"}, StyleNone, "padding", Pad(0, 2, 0, 2)},
    {"LinkFontSize", "button", {"link"}, StyleNone, "fontSize", 11.0},
    {"LinkText", "button", {"link"}, StyleNone, "textColor", QColor("#FF7E8CA0")},
    {"LinkUnderlined", "button", {"link"}, StyleNone, "underline", true},
    {"LinkHoverFaceTransparent", "button", {"link"}, StyleHover, "background", QColor("#00FFFFFF")},
    {"LinkHoverText", "button", {"link"}, StyleHover, "textColor", QColor("#FFB9C6D4")},
    {"GoodLinkGreen", "button", {"link", "good"}, StyleNone, "textColor", QColor("#FF3FB950")},
    {"BadLinkRed", "button", {"link", "bad"}, StyleNone, "textColor", QColor("#FFF85149")},
    {"WarnLinkAmber", "button", {"link", "warn"}, StyleNone, "textColor", QColor("#FFE3B341")},
    {"GoodLinkHoverLosesGreen", "button", {"link", "good"}, StyleHover, "textColor", QColor("#FFB9C6D4")},
    {"LinkDisabledGrey", "button", {"link", "bad"}, StyleDisabled, "textColor", QColor("#FF5A6370")},
    {"LinkDisabledNotUnderlined", "button", {"link"}, StyleDisabled, "underline", false},
    {"DangerHover", "button", {"danger"}, StyleHover, "background", QColor("#FF4A2024")},
    {"NextstepHoverBorder", "button", {"nextstep"}, StyleHover, "borderColor", QColor("#FF7C5CBF")},
    {"NextstepFontSize", "button", {"nextstep"}, StyleNone, "fontSize", 13.5},
    {"RowmoveWarnText", "button", {"rowmove", "warn"}, StyleNone, "textColor", QColor("#FFE3B341")},
    {"SegViewPaddingFromSeg", "toggle", {"seg", "view"}, StyleNone, "padding", Pad(10, 5, 10, 5)},
    {"SegViewMinHeightFromSeg", "toggle", {"seg", "view"}, StyleNone, "minHeight", 28.0},
    {"SegViewIconSize", "toggle", {"seg", "view"}, StyleNone, "iconSize", 19.0},
    {"SegIconSize", "toggle", {"seg"}, StyleNone, "iconSize", 16.0},
    {"SegNoBorder", "toggle", {"seg"}, StyleNone, "borderWidth", Pad(0, 0, 0, 0)},
    {"SegTransparent", "toggle", {"seg"}, StyleNone, "background", QColor("#00FFFFFF")},
    {"SegCheckedFace", "toggle", {"seg"}, StyleChecked, "background", QColor("#FF262B3A")},
    {"SegCheckedBorderTransparent", "toggle", {"seg"}, StyleChecked, "borderColor", QColor("#00FFFFFF")},
    {"SegCheckedText", "toggle", {"seg"}, StyleChecked, "textColor", QColor("#FFE6EDF3")},
    {"SegText", "toggle", {"seg"}, StyleNone, "textColor", QColor("#FF8B949E")},
    {"ToggleCheckedAccentBorder", "toggle", {}, StyleChecked, "borderColor", QColor("#FF7C5CBF")},
    {"TabUnderline", "toggle", {"tab"}, StyleNone, "borderWidth", Pad(0, 0, 0, 2)},
    {"TabCheckedUnderlineAccent", "toggle", {"tab"}, StyleChecked, "borderColor", QColor("#FF7C5CBF")},
    {"TabCheckedFaceTransparent", "toggle", {"tab"}, StyleChecked | StyleHover, "background",
     QColor("#00FFFFFF")},
    {"TabCheckedText", "toggle", {"tab"}, StyleChecked, "textColor", QColor("#FFE6EDF3")},
    {"TextBoxMinHeight", "textbox", {}, StyleNone, "minHeight", 34.0},
    {"MutedText", "text", {"muted"}, StyleNone, "textColor", QColor("#FF8B949E")},
    {"LabelFontSize", "text", {"label"}, StyleNone, "fontSize", 10.5},
    {"PlainTextInheritsWindowSize", "text", {}, StyleNone, "fontSize", 13.0},
    {"GridHeaderBottomLine", "gridheader", {}, StyleNone, "borderWidth", Pad(0, 0, 0, 1)},
    {"GridHeaderText", "gridheader", {}, StyleNone, "textColor", QColor("#FF8B949E")},
    {"GridHeaderSize", "gridheader", {}, StyleNone, "fontSize", 11.0},
    {"GridLines", "grid", {}, StyleNone, "gridLines", QString("horizontal")},
    {"ViewglowHidden", "border", {"viewglow"}, StyleNone, "opacity", 0.0},
    {"ViewglowNoHitTest", "border", {"viewglow"}, StyleNone, "hitTest", false},
    {"ViewglowPulse", "border", {"viewglow", "pulse"}, StyleNone, "animation", QString("pulse")},
    {"SegmentViewsBorder", "border", {"segment", "views"}, StyleNone, "borderColor", QColor("#FF5A4690")},
    {"CardRadius", "border", {"card"}, StyleNone, "radius", 10.0},
};

class StyleRankTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(StyleRankTest, ResolvesTheWinningValue)
{
    const RuleCase& c = GetParam();
    const QVariantMap look = Styles::Resolver().Look(QString::fromLatin1(c.Kind), c.Classes, c.State);
    const QVariant actual = look.value(QString::fromLatin1(c.Property));
    // A property absent from the look yields an invalid QVariant. Stopping here reports it as not
    // set, rather than as a mismatch with an empty value.
    ASSERT_TRUE(actual.isValid()) << c.Property << " not set";
    EXPECT_EQ(actual, c.Expected) << actual.toString().toStdString();
}

// The generator replaces the numeric suffix with the case's Name, so a failure reads as
// StyleRankTest.ResolvesTheWinningValue/AccentNormal and can be filtered by it.
INSTANTIATE_TEST_SUITE_P(Rules, StyleRankTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(StyleResolverTest, TableHoldsSeventySixRulesInOrder)
{
    std::set<int> rules;
    int last = 0;
    for (const StyleSetting& s : StyleRuleTable()) {
        // One rule may own several settings, so equal neighbours are accepted and only a step
        // backwards fails.
        EXPECT_GE(s.Rule, last) << "rules out of declaration order at " << s.Rule;
        last = s.Rule;
        rules.insert(s.Rule);
    }
    // Together these three checks rule out gaps: 76 distinct whole numbers with a smallest of 1
    // and a largest of 76 must be exactly 1 to 76. Adding or removing a rule means changing both
    // 76s here, and possibly the rule numbers in the tests below.
    EXPECT_EQ(rules.size(), 76u);
    EXPECT_EQ(*rules.begin(), 1);
    EXPECT_EQ(*rules.rbegin(), 76);
}

TEST(StyleResolverTest, LaterRuleWithFewerClassesBeatsEarlierWithMore)
{
    // Rule 63 ("seg") is declared after rule 55 ("seg" "view"): more classes do not outrank a later rule.
    StyleResolver r;
    const StyleQuery q{"toggle", {"seg", "view"}};
    EXPECT_EQ(r.WinningRule(q, "padding"), 63);
    // Rule 29 selects by kind alone: every rule with a class outranks it, earlier or not.
    EXPECT_EQ(r.WinningRule(StyleQuery{"button", {"colhead"}}, "padding"), 5);
    // Without a class, the rule for the kind is what remains. Seen with the line above, this shows
    // that rule 5 won there by having a class, although rule 29 is declared 24 places later.
    EXPECT_EQ(r.WinningRule(StyleQuery{"button", {}}, "padding"), 29);
}

TEST(StyleResolverTest, StateRulesApplyOnlyInTheirState)
{
    StyleResolver r;
    // The same query is reused with only its State changed, so a different winner can come from
    // nothing but the state. This query also names the Face part, which the other queries here
    // leave at its default.
    StyleQuery face{"button", {"accent"}, StyleNone, StylePart::Face};
    EXPECT_EQ(r.WinningRule(face, "background"), 32);
    face.State = StyleHover;
    EXPECT_EQ(r.WinningRule(face, "background"), 33);
    // With both bits set the disabled rule, 34, beats the hover rule, 33, so a disabled button
    // under the pointer still looks disabled.
    face.State = StyleHover | StyleDisabled;
    EXPECT_EQ(r.WinningRule(face, "background"), 34);
}

TEST(StyleResolverTest, MemoisedResultsMatchFreshOnes)
{
    StyleResolver r;
    const StyleQuery q{"button", {"tool", "icon"}, StyleHover};
    const QVariantMap first = r.Resolve(q);
    // Classes form a set, so listing them in another order must give the same look, whether or not
    // the answer comes from the memo.
    const StyleQuery reordered{"button", {"icon", "tool"}, StyleHover};
    EXPECT_EQ(r.Resolve(reordered), first);
    // Resolving the query on a newly built resolver gives a result to hold the earlier ones
    // against; a memo entry stored under the wrong key would show up as a difference.
    EXPECT_EQ(StyleResolver().Resolve(q), first);
}

TEST(StyleResolverTest, DisabledWithoutARuleIsDimmed)
{
    const StyleResolver& r = Styles::Resolver();
    // "dimmed" marks a disabled control that no disabled rule restyles. The tool button has none
    // and is dimmed, while accent has its own disabled face and is not. A missing key also reads
    // as false here, because an invalid QVariant converts to false.
    EXPECT_TRUE(r.Look("button", {"tool"}, StyleDisabled).value("dimmed").toBool());
    EXPECT_FALSE(r.Look("button", {"accent"}, StyleDisabled).value("dimmed").toBool());
    EXPECT_FALSE(r.Look("button", {"tool"}, StyleNone).value("dimmed").toBool());
}

// The property name decides how the text is read. For four-sided values one number fills every
// side, and two give horizontal then vertical: "10,3" becomes left and right 10, top and bottom 3.
// A name after @ is looked up as a colour, and a shadow stays plain text.
TEST(StyleResolverTest, ValuesParse)
{
    EXPECT_EQ(StyleResolver::ParseValue("background", "@AccentBrush"), QVariant(QColor("#FF7C5CBF")));
    EXPECT_EQ(StyleResolver::ParseValue("padding", "10,3"), QVariant(Pad(10, 3, 10, 3)));
    EXPECT_EQ(StyleResolver::ParseValue("margin", "-1"), QVariant(Pad(-1, -1, -1, -1)));
    EXPECT_EQ(StyleResolver::ParseValue("fontSize", "13.5"), QVariant(13.5));
    EXPECT_EQ(StyleResolver::ParseValue("boxShadow", "0 0 0 2 #7C5CBF"), QVariant(QString("0 0 0 2 #7C5CBF")));
}

} // namespace
