/*
 * Works out the look of an interface element from a table of style rules. A StyleQuery describes
 * the element; Winners picks one rule setting per property, and Resolve parses the winning texts
 * into colours, thicknesses, numbers, booleans or strings. Look and TextLook build on Resolve,
 * adding the parts of buttons and the defaults taken from the window. Styles passes its calls to
 * one shared resolver, whose caches are filled on demand and not cleared here, so they rely on the
 * rule table staying the same.
 */
#include "app/theme/StyleResolver.h"

#include <QColor>

#include <algorithm>

namespace vantorel {
namespace {

bool IsColourProperty(const QString& p)
{
    return p == u"background" || p == u"borderColor" || p == u"textColor" || p == u"rowBackground" ||
           p == u"gridLineColor";
}

bool IsThicknessProperty(const QString& p)
{
    return p == u"padding" || p == u"borderWidth" || p == u"margin";
}

QStringList SplitClasses(const char* text)
{
    // Skipping empty parts makes an empty text an empty list, which HasAll accepts for any
    // element.
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

bool HasAll(const QStringList& have, const QStringList& need)
{
    return std::all_of(need.begin(), need.end(), [&](const QString& c) { return have.contains(c); });
}

// Classes are sorted and deduplicated because matching ignores order and repeats: "b a" and "a b
// a" share one entry. A field added to StyleQuery that affects Matches must be added here too, or
// different queries would share a result.
QString Key(const StyleQuery& q)
{
    QStringList classes = q.Classes;
    classes.sort();
    classes.removeDuplicates();
    QStringList inside = q.InsideClasses;
    inside.sort();
    inside.removeDuplicates();
    return q.Kind + u'|' + classes.join(u' ') + u'|' + QString::number(q.State) + u'|' +
           QString::number(int(q.Part)) + u'|' + q.InsideKind + u'|' + inside.join(u' ') + u'|' +
           QString::number(q.InsideState);
}

bool Matches(const StyleSetting& s, const StyleQuery& q)
{
    if (q.Kind != QLatin1String(s.Kind) || q.Part != s.Part) {
        return false;
    }
    // The element may have more states and classes than the rule asks for, but not fewer. A rule
    // with state bits 1 matches an element with bits 3; a rule with bits 3 does not match an
    // element with bits 1.
    if ((q.State & s.State) != s.State || !HasAll(q.Classes, SplitClasses(s.Classes))) {
        return false;
    }
    // A rule without an inside kind applies anywhere, and its other inside fields are not tested.
    if (*s.InsideKind != '\0') {
        if (q.InsideKind != QLatin1String(s.InsideKind) || (q.InsideState & s.InsideState) != s.InsideState ||
            !HasAll(q.InsideClasses, SplitClasses(s.InsideClasses))) {
            return false;
        }
    }
    return true;
}

// Rules that select by element kind alone rank below every rule that involves a class or a state.
int Rank(const StyleSetting& s)
{
    // The inside kind is not counted: a rule for text inside a button, with no class or state,
    // still ranks 0.
    const bool kindOnly = *s.Classes == '\0' && s.State == StyleNone && *s.InsideClasses == '\0' &&
                          s.InsideState == StyleNone;
    return kindOnly ? 0 : 1;
}

QVariantMap Thickness(double l, double t, double r, double b)
{
    return {{QStringLiteral("left"), l}, {QStringLiteral("top"), t}, {QStringLiteral("right"), r},
            {QStringLiteral("bottom"), b}};
}

} // namespace

QVariant StyleResolver::ParseValue(const QString& property, const QString& text)
{
    QString value = text;
    // A leading @ names a brush, whose value replaces the text before parsing. The result is not
    // looked up a second time.
    if (value.startsWith(u'@')) {
        value = StyleBrushValue(value.mid(1));
    }
    if (IsColourProperty(property)) {
        // A text that is not a colour gives an invalid QColor.
        return QColor::fromString(value);
    }
    if (IsThicknessProperty(property)) {
        // One number sets all sides; two are horizontal then vertical, so "8,4" gives left and
        // right 8, top and bottom 4; four are left, top, right, bottom. Any other count gives an
        // empty value.
        const QStringList parts = value.split(u',');
        QList<double> n;
        for (const QString& p : parts) {
            n.append(p.trimmed().toDouble());
        }
        if (n.size() == 1) {
            return Thickness(n[0], n[0], n[0], n[0]);
        }
        if (n.size() == 2) {
            return Thickness(n[0], n[1], n[0], n[1]);
        }
        if (n.size() == 4) {
            return Thickness(n[0], n[1], n[2], n[3]);
        }
        return {};
    }
    if (value == u"true" || value == u"false") {
        return value == u"true";
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (ok) {
        return number;
    }
    return value;
}

QHash<QString, StyleResolver::Winner> StyleResolver::Winners(const StyleQuery& query) const
{
    QHash<QString, Winner> winners;
    const auto table = StyleRuleTable();
    for (int i = 0; i < int(table.size()); ++i) {
        const StyleSetting& s = table[i];
        if (!Matches(s, query)) {
            continue;
        }
        Winner& w = winners[QString::fromLatin1(s.Property)];
        const int rank = Rank(s);
        // Each property is decided separately. If matching settings at 3, 9 and 12 have ranks 1, 0
        // and 1, the one at 9 loses to 3, and 12 then replaces 3.
        if (rank >= w.Rank) { // same rank: the later declaration wins
            w = {i, rank};
        }
    }
    return winners;
}

bool StyleResolver::AnyDisabledRule(const StyleQuery& query) const
{
    for (const StyleSetting& s : StyleRuleTable()) {
        // Matches also needs the query to be disabled, so this finds nothing for an enabled
        // element.
        if ((s.State & StyleDisabled) && Matches(s, query)) {
            return true;
        }
    }
    return false;
}

QVariantMap StyleResolver::Resolve(const StyleQuery& query) const
{
    const QString key = Key(query);
    if (auto it = m_resolved.constFind(key); it != m_resolved.constEnd()) {
        return *it;
    }
    QVariantMap out;
    const auto table = StyleRuleTable();
    const auto winners = Winners(query);
    for (auto it = winners.begin(); it != winners.end(); ++it) {
        const StyleSetting& s = table[it->Index];
        out.insert(it.key(), ParseValue(it.key(), QString::fromLatin1(s.Value)));
    }
    m_resolved.insert(key, out);
    return out;
}

int StyleResolver::WinningRule(const StyleQuery& query, const QString& property) const
{
    const auto winners = Winners(query);
    const auto it = winners.constFind(property);
    // 0 stands for a property that no rule sets.
    return it == winners.constEnd() ? 0 : StyleRuleTable()[it->Index].Rule;
}

QVariantMap StyleResolver::Look(const QString& kind, const QStringList& classes, int state) const
{
    const QString key = kind + u'|' + classes.join(u' ') + u'|' + QString::number(state);
    if (auto it = m_looks.constFind(key); it != m_looks.constEnd()) {
        return *it;
    }
    StyleQuery element{kind, classes, state};
    QVariantMap look = Resolve(element);
    const bool isButton = kind == u"button" || kind == u"toggle";
    // A button's look is merged from layers in which later ones overwrite earlier ones: the
    // element, its face, then the text inside it. The button's own classes and state go into the
    // inside fields of the text and icon queries, so rules such as text inside a disabled button
    // can match.
    if (isButton) {
        StyleQuery face = element;
        face.Part = StylePart::Face;
        const QVariantMap faceLook = Resolve(face);
        for (auto it = faceLook.begin(); it != faceLook.end(); ++it) {
            look.insert(it.key(), it.value());
        }
        const QVariantMap text = Resolve(StyleQuery{QStringLiteral("text"), {}, StyleNone, StylePart::Element,
                                                    kind, classes, state});
        for (auto it = text.begin(); it != text.end(); ++it) {
            look.insert(it.key(), it.value());
        }
        const QVariantMap icon = Resolve(StyleQuery{QStringLiteral("iconbox"), {QStringLiteral("icon")}, StyleNone,
                                                    StylePart::Element, kind, classes, state});
        look.insert(QStringLiteral("iconSize"), icon.value(QStringLiteral("width"), 16.0));
        // Dimming is the fallback for a disabled button that no disabled rule styles. Rules for
        // its face and element count; rules for the text or icon inside it do not.
        look.insert(QStringLiteral("dimmed"),
                    (state & StyleDisabled) != 0 && !AnyDisabledRule(face) && !AnyDisabledRule(element));
    }
    const QVariantMap window = Resolve(StyleQuery{QStringLiteral("window")});
    for (const char* inherited : {"textColor", "fontSize"}) {
        const QString p = QString::fromLatin1(inherited);
        // Text colour and font size fall back to the window's values when no rule set them. The
        // window itself is left out, since it would be asking itself.
        if (!look.contains(p) && kind != u"window") {
            look.insert(p, window.value(p));
        }
    }
    m_looks.insert(key, look);
    return look;
}

QVariantMap StyleResolver::TextLook(const QStringList& classes, const QString& insideKind,
                                    const QStringList& insideClasses, int insideState) const
{
    // The text has no state of its own here; the state given belongs to the element around it.
    QVariantMap look = Resolve(StyleQuery{QStringLiteral("text"), classes, StyleNone, StylePart::Element, insideKind,
                                          insideClasses, insideState});
    const QVariantMap window = Resolve(StyleQuery{QStringLiteral("window")});
    for (const char* inherited : {"textColor", "fontSize"}) {
        const QString p = QString::fromLatin1(inherited);
        if (!look.contains(p)) {
            look.insert(p, window.value(p));
        }
    }
    return look;
}

QVariantMap Styles::look(const QString& kind, const QStringList& classes, int state) const
{
    return Resolver().Look(kind, classes, state);
}

QVariantMap Styles::textLook(const QStringList& classes, const QString& insideKind, const QStringList& insideClasses,
                             int insideState) const
{
    return Resolver().TextLook(classes, insideKind, insideClasses, insideState);
}

QColor Styles::brush(const QString& key) const
{
    return QColor::fromString(StyleBrushValue(key));
}

const StyleResolver& Styles::Resolver()
{
    // Created at first use and shared by every Styles object, so a look resolved for one is
    // already cached for the others.
    static const StyleResolver resolver;
    return resolver;
}

} // namespace vantorel
