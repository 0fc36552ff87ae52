/*
 * Turns a written target name into one canonical spelling by a chain of steps in which the first
 * match wins. Canonical evens out the blanks, tries the alias table, then the pattern for prefixes
 * of two or more letters, then the one for a single M, and returns the evened text when none
 * applies. The table and both patterns are built on first use and only read afterwards.
 */
#include "sessions/TargetCleanser.h"

#include "common/QtText.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace vantorel::TargetCleanser {

namespace {

// Spellings of a few well-known objects, keyed by their upper-cased spelling.
const QHash<QString, QString>& Aliases() {
    // The initialiser runs once even when several threads arrive together. Canonical must look
    // names up through the same ToUpperInvariant that makes the keys here, or they would not be
    // found.
    static const QHash<QString, QString> aliases = [] {
        const struct {
            const char16_t* Canonical;
            std::initializer_list<const char16_t*> Spellings;
        } table[] = {
            {u"M42", {u"M 042", u"M 42", u"M42", u"NGC 1976", u"NGC1976"}},
            {u"M31", {u"M 031", u"M 31", u"M31", u"NGC 224", u"NGC224"}},
            {u"M45", {u"M 045", u"M 45", u"M45"}},
            {u"M51", {u"M 051", u"M 51", u"M51", u"NGC 5194", u"NGC5194"}},
            {u"M101", {u"M 101", u"M101", u"NGC 5457"}},
            {u"M8", {u"M 008", u"M 8", u"M8"}},
        };
        QHash<QString, QString> map;
        for (const auto& entry : table) {
            for (const char16_t* spelling : entry.Spellings)
                map.insert(ToUpperInvariant(QStringView(spelling)), QStringView(entry.Canonical).toString());
        }
        return map;
    }();
    return aliases;
}

// Two letters are the minimum, which leaves "M 13" to MessierPattern. The 0* keeps leading zeros
// out of the captured number but gives one back when no other digit follows: "IC 0434" captures
// 434, "IC 000" captures 0.
const QRegularExpression& CataloguePattern() {
    static const QRegularExpression re = [] {
        QRegularExpression pattern(QStringLiteral(R"(^([A-Za-z]{2,})\s*0*(\d+)$)"),
                                   QRegularExpression::UseUnicodePropertiesOption);
        pattern.optimize();
        return pattern;
    }();
    return re;
}

const QRegularExpression& MessierPattern() {
    static const QRegularExpression re = [] {
        QRegularExpression pattern(QStringLiteral(R"(^[Mm]\s*0*(\d+)$)"),
                                   QRegularExpression::UseUnicodePropertiesOption);
        pattern.optimize();
        return pattern;
    }();
    return re;
}

} // namespace

QString Canonical(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QString();
    QStringList pieces;
    for (const QString& blankPiece : trimmed.split(u' ', Qt::SkipEmptyParts))
        pieces += blankPiece.split(u'\t', Qt::SkipEmptyParts);
    const QString t = pieces.join(u' ');

    // Aliases must come before the patterns: "NGC 1976" also fits CataloguePattern and would keep
    // that name instead of becoming M42.
    const auto alias = Aliases().constFind(ToUpperInvariant(t));
    if (alias != Aliases().constEnd())
        return alias.value();
    if (const QRegularExpressionMatch match = CataloguePattern().match(t); match.hasMatch())
        return ToUpperInvariant(match.capturedView(1)) + u' ' + match.captured(2);
    if (const QRegularExpressionMatch match = MessierPattern().match(t); match.hasMatch())
        return QStringLiteral("M") + match.captured(1);
    return t;
}

} // namespace vantorel::TargetCleanser
