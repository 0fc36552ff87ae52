#pragma once

// Catalogue designations: recognising a target name, or the start of a file or folder name, as a designation in
// one of 34 catalogues and writing it in one canonical form (M31, NGC 7000, Sh2-155, Barnard 33).

#include <QList>
#include <QString>
#include <QStringView>

namespace vantorel::BatchTargetNames {

struct Catalog {
    QString Prefix;    // lower case, compared with the lower-cased name
    QString Canonical; // the catalogue's canonical form
    QString Separator; // written between the canonical form and the number

    friend bool operator==(const Catalog&, const Catalog&) = default;
};

// The catalogues in the order they are tried: the first whose prefix fits wins, so longer prefixes stand before
// the shorter ones they begin with ("sh2" before "sh", "mel" before "m").
const QList<Catalog>& Catalogs();

struct Split {
    QString Number; // without leading zeros; "0" for a number of zeros only
    QString Suffix; // one upper-case letter, or empty
    bool Ok = false;
};

struct Normalized {
    QString Name;
    bool Changed = false;
};

struct Designation {
    QString Text; // empty when not Ok
    bool Ok = false;
};

// The text without blanks, tabs, hyphens, periods and underscores.
QString StripSeparators(QStringView text);
// The leading ASCII digits after a catalogue prefix and an optional one-letter suffix, nothing else.
Split SplitDesignation(QStringView text);
// The canonical form of a name that is a catalogue designation and nothing else ("m 31" gives "M31"); any other
// name, or one already canonical, unchanged.
Normalized NormalizeTargetName(const QString& name);
// The canonical designation that a name or path fragment begins with ("M31Andromeda" gives "M31"), when what
// follows it is acceptable (no frame or processing word, some letter, at most 32 characters).
Designation AsCatalogueDesignation(const QString& text);
// A tail after a catalogue number that marks a processing product ("session", "master-2", "0042").
bool IsJunkDesignationTail(const QString& tail);
// A frame-type or processing word, or a number.
bool IsFrameOrProcessingToken(const QString& token);
// Whether what follows the designation in the text is acceptable.
bool AllowsDesignationTail(const QString& text, const QString& designation);

} // namespace vantorel::BatchTargetNames
