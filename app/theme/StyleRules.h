#pragma once

#include <QString>

#include <span>

namespace vantorel {

// Element states a rule may name. A rule that names a state applies only while the element is in it.
enum StyleState : int {
    StyleNone = 0,
    StyleHover = 1,    // under the pointer
    StyleChecked = 2,
    StyleDisabled = 4,
};

// Which part of a stock button a setting is for: the element itself, or the face that draws its background,
// border and content (the stock look recolours the face per state; a face setting replaces that colour).
enum class StylePart { Element, Face };

// One property set by one numbered rule. Kinds: window, text, flyout, border, button, toggle, textbox,
// checkbox, grid, gridheader, gridcell, path, iconbox, list, listitem, expander. Classes are space-separated
// and must all be present on the element. An Inside selector names the enclosing button the rule requires.
struct StyleSetting {
    int Rule;
    const char* Kind;
    const char* Classes;
    int State;
    StylePart Part;
    const char* InsideKind;    // "" when the rule does not look at an ancestor
    const char* InsideClasses;
    int InsideState;
    const char* Property;
    const char* Value;         // "#AARRGGBB", "@BrushKey", a number, "h,v" or "l,t,r,b" thickness, or a word
};

// The application's style rules in declaration order, after the stock control and data-grid themes.
std::span<const StyleSetting> StyleRuleTable();

// The named brushes as #AARRGGBB texts.
QString StyleBrushValue(const QString& key);

} // namespace vantorel
