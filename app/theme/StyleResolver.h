#pragma once

#include "app/theme/StyleRules.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace vantorel {

// What an element is: its kind, its style classes and its state, and optionally the button around it.
struct StyleQuery {
    QString Kind;
    QStringList Classes;
    int State = StyleNone;
    StylePart Part = StylePart::Element;
    QString InsideKind;
    QStringList InsideClasses;
    int InsideState = StyleNone;
};

// Applies the style rules to one element. Among the rules that match and set the same property, a rule that
// selects by a class or a state (on the element or the enclosing button) outranks one that selects by kind
// alone; within a rank the later rule wins. Results are memoised per query.
class StyleResolver {
public:
    // The properties the winning rules set on exactly this part. Colours are QColor, thicknesses are maps
    // with left, top, right and bottom, numbers are doubles, switches bools, anything else text.
    QVariantMap Resolve(const StyleQuery& query) const;

    // The number of the rule that wins for one property, or 0 when no rule sets it.
    int WinningRule(const StyleQuery& query, const QString& property) const;

    // The look of a control as drawn: its face settings over its element settings, the text rules for text
    // inside it (rules that name this control as the enclosing button) over both, and the window's text colour
    // and font size where nothing else set them. Adds "iconSize" for an icon box inside the control and
    // "dimmed" when the control is disabled and no rule gives it a disabled look.
    QVariantMap Look(const QString& kind, const QStringList& classes, int state) const;

    // The look of a text block with these classes inside the given control (kind "" for none).
    QVariantMap TextLook(const QStringList& classes, const QString& insideKind, const QStringList& insideClasses,
                         int insideState) const;

    static QVariant ParseValue(const QString& property, const QString& text);

private:
    struct Winner {
        int Index = -1;
        int Rank = -1;
    };
    QHash<QString, Winner> Winners(const StyleQuery& query) const;
    bool AnyDisabledRule(const StyleQuery& query) const;

    mutable QHash<QString, QVariantMap> m_resolved;
    mutable QHash<QString, QVariantMap> m_looks;
};

// The resolver as the QML singleton the theme's components ask.
class Styles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum State { None = StyleNone, Hover = StyleHover, Checked = StyleChecked, Disabled = StyleDisabled };
    Q_ENUM(State)

    using QObject::QObject;

    Q_INVOKABLE QVariantMap look(const QString& kind, const QStringList& classes, int state = 0) const;
    Q_INVOKABLE QVariantMap textLook(const QStringList& classes, const QString& insideKind = {},
                                     const QStringList& insideClasses = {}, int insideState = 0) const;
    Q_INVOKABLE QColor brush(const QString& key) const;

    static const StyleResolver& Resolver();
};

} // namespace vantorel
