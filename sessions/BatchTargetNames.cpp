/*
 * Matches a text against the catalogue table in two ways. Both remove separators, look for a
 * catalogue prefix in a lower-cased copy and rebuild the name from the table's canonical form and
 * the digits found. NormalizeTargetName accepts a text only if nothing but a number and one
 * optional letter follows the prefix. AsCatalogueDesignation also takes longer texts, but passes
 * the original text to AllowsDesignationTail, which judges the words after the designation. The
 * functions keep no state besides the table, which is built once, and its order decides which
 * prefix is tried first.
 */
#include "sessions/BatchTargetNames.h"

#include "common/QtText.h"
#include "sessions/BatchTargetGuess.h"

#include <QStringList>

#include <array>

namespace vantorel::BatchTargetNames {

namespace {

// Word lists compared exactly with lower-cased text.
constexpr std::array<const char16_t*, 15> kJunkDesignationTails = {
    u"cbg",     u"csc",  u"lpc", u"mod",      u"st",       u"wcs",     u"session", u"master",
    u"aligned", u"norm", u"reg", u"register", u"combined", u"combine", u"drizzle",
};

// Differs from the list above: "drizzle" is missing here, while "light", "flat", "dark", "bias"
// and "pane" stand only here. A new word may therefore belong in one list or in both.
constexpr std::array<const char16_t*, 19> kFrameOrProcessingTokens = {
    u"cbg",     u"csc",    u"lpc",      u"mod",     u"st",    u"wcs",  u"aligned", u"norm", u"reg",  u"register",
    u"session", u"master", u"combined", u"combine", u"light", u"flat", u"dark",    u"bias", u"pane",
};

constexpr int kLongestAllowedTail = 32;

bool IsSeparator(QChar c) {
    return c == u' ' || c == u'\t' || c == u'-' || c == u'.' || c == u'_';
}

bool IsAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool IsAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// An empty text gives true, so both callers rule out empty text themselves.
bool AllAsciiDigits(QStringView text) {
    for (const QChar c : text) {
        if (!IsAsciiDigit(c))
            return false;
    }
    return true;
}

// The comparison is case-sensitive and covers the whole word, so callers must lower-case the text
// first.
template <std::size_t N>
bool IsOneOf(QStringView text, const std::array<const char16_t*, N>& words) {
    for (const char16_t* word : words) {
        if (text == QStringView(word))
            return true;
    }
    return false;
}

qsizetype LeadingAsciiDigits(QStringView text) {
    qsizetype count = 0;
    while (count < text.size() && IsAsciiDigit(text[count]))
        ++count;
    return count;
}

// Digits without their leading zeros, keeping one zero for a number of zeros only.
QString WithoutLeadingZeros(QStringView digits) {
    // Stopping one short of the end keeps the last digit whatever it is: "0031" gives "31" and
    // "000" gives "0".
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits[first] == u'0')
        ++first;
    return digits.mid(first).toString();
}

} // namespace

const QList<Catalog>& Catalogs() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. Several prefixes may share one canonical form: "messier" and "m" both write
    // "M".
    static const QList<Catalog> catalogs = [] {
        const QString blank = QStringLiteral(" ");
        const QString none;
        const QString hyphen = QStringLiteral("-");
        return QList<Catalog>{
            {"messier", "M", none},
            {"collinder", "Cr", blank},
            {"cederblad", "Ced", blank},
            {"trumpler", "Tr", blank},
            {"berkeley", "Berkeley", blank},
            {"melotte", "Mel", blank},
            {"palomar", "Pal", blank},
            {"hickson", "HCG", blank},
            {"barnard", "Barnard", blank},
            {"sharpless", "Sh2", hyphen},
            {"abell", "Abell", blank},
            {"stock", "Stock", blank},
            {"king", "King", blank},
            {"sh2", "Sh2", hyphen},
            {"hcg", "HCG", blank},
            {"ldn", "LDN", blank},
            {"lbn", "LBN", blank},
            {"pgc", "PGC", blank},
            {"ugc", "UGC", blank},
            {"rcw", "RCW", blank},
            {"eso", "ESO", blank},
            {"ced", "Ced", blank},
            {"gum", "Gum", blank},
            {"ngc", "NGC", blank},
            {"vdb", "VdB", blank},
            {"arp", "Arp", blank},
            {"mel", "Mel", blank},
            {"pal", "Pal", blank},
            {"sh", "Sh2", hyphen},
            {"cr", "Cr", blank},
            {"tr", "Tr", blank},
            {"ic", "IC", blank},
            {"m", "M", none},
            {"b", "Barnard", blank},
        };
    }();
    return catalogs;
}

QString StripSeparators(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!IsSeparator(c))
            out += c;
    }
    return out;
}

Split SplitDesignation(QStringView text) {
    const qsizetype digits = LeadingAsciiDigits(text);
    if (digits == 0)
        return {};
    const QStringView rest = text.mid(digits);
    // More than one character after the number, or one that is not an ASCII letter, rejects the
    // text: "031a" gives number "31" and suffix "A", but "31ab" gives a result that is not Ok.
    if (rest.size() > 1 || (rest.size() == 1 && !IsAsciiLetter(rest[0])))
        return {};
    return {WithoutLeadingZeros(text.left(digits)), ToUpperInvariant(rest), true};
}

Normalized NormalizeTargetName(const QString& name) {
    const QString s = StripSeparators(name.trimmed());
    if (s.isEmpty())
        return {name, false};
    const QString lower = ToLowerInvariant(s);
    for (const Catalog& catalog : Catalogs()) {
        if (!lower.startsWith(catalog.Prefix))
            continue;
        // The prefix was found in the lower-cased copy, but the rest is cut from the text in its
        // own case. If it does not split, the search goes on, since a later, shorter prefix may
        // still fit.
        const Split split = SplitDesignation(QStringView(s).mid(catalog.Prefix.size()));
        if (!split.Ok)
            continue;
        const QString candidate = catalog.Canonical + catalog.Separator + split.Number + split.Suffix;
        // Compared with the name as passed in, before trimming, so "M31" counts as unchanged while
        // " M31 " comes back as "M31" with Changed set.
        if (candidate == name)
            return {name, false};
        return {candidate, true};
    }
    return {name, false};
}

Designation AsCatalogueDesignation(const QString& text) {
    const QString t = text.trimmed();
    const QString s = StripSeparators(t);
    if (t.isEmpty() || s.isEmpty())
        return {};
    const QString lower = ToLowerInvariant(s);
    for (const Catalog& catalog : Catalogs()) {
        if (!lower.startsWith(catalog.Prefix))
            continue;
        const QStringView rest = QStringView(s).mid(catalog.Prefix.size());
        const qsizetype digits = LeadingAsciiDigits(rest);
        // A run of five or more digits is not taken as a catalogue number here, a limit that
        // NormalizeTargetName does not have.
        if (digits == 0 || digits > 4)
            continue;
        const QString tail = rest.mid(digits).toString();
        const bool letterSuffix = tail.size() == 1 && IsAsciiLetter(tail[0]);
        // The tail has already lost its separators, so "M31_session" arrives here as "session" and
        // is refused. A single letter is taken as part of the designation instead.
        if (!tail.isEmpty() && !letterSuffix && IsJunkDesignationTail(tail))
            continue;
        QString candidate = catalog.Canonical + catalog.Separator + WithoutLeadingZeros(rest.left(digits));
        if (letterSuffix)
            candidate += ToUpperInvariant(tail);
        // Gets the trimmed text with its separators still in place, because the word test needs
        // them to tell where words begin and end.
        if (AllowsDesignationTail(t, candidate))
            return {candidate, true};
    }
    return {};
}

bool IsJunkDesignationTail(const QString& tail) {
    if (tail.isEmpty())
        return false;
    const QString lower = ToLowerInvariant(tail);
    if (AllAsciiDigits(lower))
        return true;
    for (const char16_t* word : kJunkDesignationTails) {
        const QStringView junk(word);
        if (lower == junk)
            return true;
        // The hyphen or underscore must follow the word directly, so "master-2" is junk but
        // "masterpiece" is not.
        if (lower.size() > junk.size() && lower.startsWith(junk) &&
            (lower[junk.size()] == u'-' || lower[junk.size()] == u'_'))
            return true;
    }
    return false;
}

bool IsFrameOrProcessingToken(const QString& token) {
    if (IsOneOf(token, kFrameOrProcessingTokens))
        return true;
    // The check for empty text is needed because AllAsciiDigits accepts it.
    return !token.isEmpty() && AllAsciiDigits(token);
}

bool AllowsDesignationTail(const QString& text, const QString& designation) {
    const QString strippedDesignation = StripSeparators(designation);
    if (!StripSeparators(text).startsWith(strippedDesignation))
        return true;
    // "NGC7000" is one character shorter than "NGC 7000", so it has no room for a tail.
    if (text.size() < designation.size())
        return true;
    // Cut the text right after the character that completes the designation, not counting separators.
    qsizetype kept = 0;
    qsizetype cut = 0;
    // Separators move the cut without being counted. For "NGC_7000_light" and "NGC 7000", seven
    // characters must be matched, so the cut lands at 8 and leaves "_light".
    while (cut < text.size() && kept < strippedDesignation.size()) {
        if (!IsSeparator(text[cut]))
            ++kept;
        ++cut;
    }
    QString tail = text.mid(cut).trimmed();
    if (tail.isEmpty())
        return true;
    qsizetype start = 0;
    while (start < tail.size() && QStringView(u" -_/.,").contains(tail[start]))
        ++start;
    tail = tail.mid(start).trimmed();
    if (tail.isEmpty())
        return true;
    // Must come before the word test, which would refuse a panel tail for any number standing
    // alone in it.
    if (BatchTargetGuess::PanelPattern().match(tail).hasMatch())
        return true;
    QString words = ToLowerInvariant(tail);
    // Makes each part a word of its own, so "andromeda_light" is refused for its "light".
    words.replace(u'_', u' ').replace(u'-', u' ').replace(u'/', u' ');
    for (const QString& word : words.split(u' ', Qt::SkipEmptyParts)) {
        if (IsFrameOrProcessingToken(word))
            return false;
    }
    if (tail.size() > kLongestAllowedTail)
        return false;
    // What is left must hold at least one ASCII letter; a tail of symbols alone is refused.
    for (const QChar c : tail) {
        if (IsAsciiLetter(c))
            return true;
    }
    return false;
}

} // namespace vantorel::BatchTargetNames
