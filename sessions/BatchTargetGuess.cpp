/*
 * Works out a frame's target by trying sources in order: the object name, the target inside a
 * capture file name, then the path itself. For the path, the file name and the folders above it
 * are scored one by one, with catalogue designations above free phrases and rejected names at 0,
 * and the highest score wins. The word tables decide what is rejected; some are compared with
 * whole names, some with single words and some as substrings, so a new entry must suit the way its
 * table is used. "Unknown" serves as the internal mark for no result, which TargetForFrame turns
 * into an empty string. The patterns and tables are constant, so calls don't affect one another.
 */
#include "sessions/BatchTargetGuess.h"

#include "common/QtText.h"
#include "sessions/BatchTargetNames.h"

#include <QStringView>

#include <initializer_list>

namespace vantorel::BatchTargetGuess {

namespace {

using Words = std::initializer_list<const char16_t*>;

// All lower case, compared with lower-cased text.
constexpr Words kKnownNebulaNames = {
    u"horse head",      u"horsehead", u"heart and soul",   u"heart nebula", u"soul nebula",  u"cocoon nebula",
    u"bubble nebula",   u"elephant",  u"rosette",          u"pelican",      u"flaming star", u"waning crescent",
    u"crescent nebula", u"lagoon",    u"trifid",           u"eagle",        u"omega",        u"veil",
    u"north america",   u"sadr",      u"gamma cassiopeia", u"iris",         u"ic 405",
};

// Matched anywhere in the lower-cased name, so "restacked" is caught by "stack". A short entry
// added here rejects every phrase that contains it.
constexpr Words kDerivedImageMarkers = {
    u"combine", u"integrate", u"attempt", u"master",   u"stack",      u"lpc",     u"cbg", u"csc",
    u"wcs",     u"session",   u"drizzle", u"registar", u"registered", u"aligned", u"bpm",
};

// Compared with whole words after the name is split at blanks, hyphens, underscores, dots and
// slashes: "M33-flats" has the word "flats" and matches, while "starburst" doesn't match "star".
constexpr Words kProcessingFolderTokens = {
    u"light",      u"lights",     u"dark",   u"darks",  u"flat",        u"flats",      u"bias",    u"biases",
    u"darkflat",   u"registered", u"retina", u"master", u"calibration", u"pixinsight", u"export",  u"session",
    u"lpc",        u"cbg",        u"csc",    u"mod",    u"st",          u"alog",       u"aligned", u"process",
    u"processing", u"new",        u"folder", u"fits",   u"stacked",     u"star",       u"stars",   u"integration",
    u"dbe",        u"noise",      u"mosaic", u"pane",   u"panel",
};

// Matched anywhere in the name, not by word, so keep new entries distinctive: a two-letter entry
// also hits inside longer words.
constexpr Words kGearWords = {
    u"asi0",    u"asi1",    u"asi2",      u"asi3",    u"asi5",   u"asi6",    u"asi7",      u"asi8",    u"asi9",
    u"zwo",     u"qhy",     u"atik",      u"sx",      u"fli",    u"sbig",    u"canon",     u"nikon",   u"sony",
    u"ioptron", u"cem",     u"eqmod",     u"eq6",     u"heq5",   u"az",      u"esprit",    u"explore", u"gt81",
    u"gt-81",   u"samyang", u"takahashi", u"fsq",     u"redcat", u"william", u"sharpstar", u"askar",   u"svbony",
    u"asi",     u"qh",      u"mount",     u"focuser", u"guider", u"guide",   u"rotator",
};

constexpr Words kCameraNamePrefixes = {u"asi", u"qhy",  u"zwo",   u"atik",  u"sx",
                                       u"fli", u"sbig", u"canon", u"nikon", u"sony"};

// "light_" keeps its underscore so that a file name such as "Lighthouse" isn't taken for a light
// frame.
constexpr Words kProcessingFileNamePrefixes = {u"light_", u"flat_", u"dark_", u"bias_", u"master", u"bpm", u"darkflat"};

constexpr Words kCalibrationWords = {u"bias",  u"biases", u"dark",   u"darks",    u"flat",
                                     u"flats", u"light",  u"lights", u"darkflat", u"darkflats"};

// Compared with the whole name, which is why single letters can stand here without rejecting
// longer names.
constexpr Words kFilterNames = {
    u"b",    u"g",     u"h",     u"l",     u"r",     u"ha",     u"ir",     u"o3",        u"s2",        u"uv",
    u"clc",  u"lum",   u"oii",   u"red",   u"sii",   u"uul",    u"uhc",    u"lext",      u"oiii",      u"blue",
    u"lpro", u"green", u"l-enh", u"l-pro", u"l-ext", u"ir-cut", u"nebula", u"l-enhance", u"luminance", u"narrowband",
};

// Looked for as blank-separated words within a longer name, so "Veil oiii" is a filter name
// although it isn't in the table above.
constexpr Words kFilterWords = {u"ha", u"uv", u"lum", u"sii", u"lext", u"oiii", u"lpro", u"l-ext", u"l-pro"};

constexpr Words kLocationNames = {
    u"dom",      u"hel",      u"home",      u"wies",      u"wie\u015B", u"city",       u"biele",
    u"sopot",    u"warsaw",   u"poznan",    u"garden",    u"piaski",    u"krakow",     u"krak\u00F3w",
    u"balkon",   u"sierpc",   u"gdansk",    u"miasto",    u"ameryka",   u"biebrza",    u"podkowa",
    u"backyard", u"warszawa", u"balkonowa", u"bielefeld", u"lubiatowo", u"california", u"observatory",
};

// These also match inside a longer name, such as "biebrza_2024"; the table above needs the whole
// name to be equal.
constexpr Words kLocationFragments = {u"warszawa", u"biebrza", u"california", u"sierpc"};

constexpr Words kConstellationNames = {
    u"andromeda",   u"aquila",    u"aries",      u"auriga",     u"camelopardalis", u"cancer",    u"canis major",
    u"canis minor", u"carina",    u"cassiopeia", u"centaurus",  u"cephes",         u"cepheus",   u"cetus",
    u"cygnus",      u"draco",     u"eridanus",   u"gemini",     u"hercules",       u"lacerta",   u"leo",
    u"lyra",        u"monoceros", u"orion",      u"pegasus",    u"perseus",        u"pisces",    u"sagittarius",
    u"scorpius",    u"taurus",    u"ursa major", u"ursa minor", u"virgo",          u"vulpecula",
};

constexpr Words kHousekeepingWords = {
    u"cal",
    u"new",
    u"bias",
    u"data",
    u"dane",
    u"flat",
    u"inne",
    u"live",
    u"misc",
    u"skra",
    u"test",
    u"other",
    u"trial",
    u"pliki",
    u"files",
    u"proby",
    u"pr\u00F3by",
    u"darks",
    u"sesja",
    u"astro",
    u"rozne",
    u"backup",
    u"comets",
    u"folder",
    u"images",
    u"komety",
    u"master",
    u"public",
    u"photos",
    u"archive",
    u"backups",
    u"catalog",
    u"katalog",
    u"session",
    u"archiwum",
    u"pictures",
    u"roznosci",
    u"warsztat",
    u"astrophoto",
    u"astrozjazd",
    u"calibration",
    u"photography",
    u"eksperyment",
    u"export_2025",
    u"podsumowanie",
    u"ekspertymenty",
    u"astrocollector",
    u"astrofotografia",
    u"calibration-frames",
};

// Compared exactly, case-sensitively, with a folder's own name.
constexpr Words kRootFolderNames = {u"/",     u"k",       u"mnt",     u"opt",     u"run",       u"tmp",
                                    u"usr",   u"var",     u"home",    u"root",    u"Astro",     u"Users",
                                    u"media", u"Desktop", u"My Book", u"Volumes", u"Documents", u"Downloads"};

// Folders only; the file name's slot comes on top, so PathComponents returns at most 11 entries.
constexpr int kMaxFolderNames = 10;
constexpr int kDesignationScore = 100;
constexpr int kPhraseScore = 60;
// Lies above 0 and below kPhraseScore: a DWARF name's target counts even when its text scores
// nothing, but an ordinary target-like folder name still beats it.
constexpr int kDwarfMinimumScore = 50;
const QString kUnknown = QStringLiteral("Unknown");

// This and the two helpers below compare case-sensitively, so callers pass lower-cased text,
// except for the root folder names, which are meant to match exactly.
bool IsOneOf(QStringView text, Words words) {
    for (const char16_t* word : words) {
        if (text == QStringView(word))
            return true;
    }
    return false;
}

bool ContainsAnyOf(QStringView text, Words words) {
    for (const char16_t* word : words) {
        if (text.contains(QStringView(word)))
            return true;
    }
    return false;
}

bool StartsWithAnyOf(QStringView text, Words words) {
    for (const char16_t* word : words) {
        if (text.startsWith(QStringView(word)))
            return true;
    }
    return false;
}

bool IsAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool IsAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsUnknown(const QString& text) {
    return EqualsOrdinalIgnoreCase(text, u"unknown");
}

// Patterns are read as Latin-1, so a character outside it can't be written directly in one. The
// Unicode option widens \d and \s beyond ASCII.
QRegularExpression Compile(const char* pattern, bool ignoreCase) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (ignoreCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(QString::fromLatin1(pattern), options);
    re.optimize();
    return re;
}

bool Matches(const QRegularExpression& re, const QString& text) {
    return re.match(text).hasMatch();
}

// A path split at its separators, empty pieces (repeated or trailing separators) dropped; the last piece is the
// file name.
QStringList PathPieces(const QString& path) {
#ifdef Q_OS_WIN
    // Backslashes are separators only on Windows; elsewhere they are valid characters in a file
    // name and stay in the piece.
    QString normalised = path;
    normalised.replace(u'\\', u'/');
    return normalised.split(u'/', Qt::SkipEmptyParts);
#else
    return path.split(u'/', Qt::SkipEmptyParts);
#endif
}

// Cuts at the last dot alone, so "Light_M31_300.00s_Bin1.fits" keeps its decimal exposure. A name
// with no dot comes back whole.
QString WithoutExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? fileName : fileName.left(dot);
}

} // namespace

// The target is matched lazily up to the exposure, yet may hold underscores and digits: in
// "Light_M31_2_300.00s_Bin1" the "_2" isn't followed by "s" or "ms", so the match grows to
// "M31_2". The end is open, so anything may follow the binning digit.
const QRegularExpression& CaptureFileName() {
    static const QRegularExpression re = Compile(R"(^(?:Light|Preview)_(?<target>.+?)_\d+(?:\.\d+)?m?s_Bin\d)", true);
    return re;
}

const QRegularExpression& PanelIndexPattern() {
    static const QRegularExpression re = Compile(R"(^\d+(-\d+)?$)", false);
    return re;
}

const QRegularExpression& PanelPattern() {
    static const QRegularExpression re = Compile(R"(^pane?l?[\s_\-]*[\d_\-]+$)", true);
    return re;
}

const QRegularExpression& FrameSlotPattern() {
    static const QRegularExpression re = Compile(R"(^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_slot)", false);
    return re;
}

// Three digits are the minimum, so a panel suffix such as "_2" or "_12" isn't mistaken for a frame
// number.
const QRegularExpression& FrameIndexPattern() {
    static const QRegularExpression re = Compile(R"([_\-.]\d{3,}$)", false);
    return re;
}

// Anchored at both ends, so the name has to arrive without its extension, as PathComponents
// supplies it.
const QRegularExpression& DwarfFileRegex() {
    static const QRegularExpression re =
        Compile(R"(^(?<target>.+?)_\d+(?:\.\d+)?s\d+_[^_]+_\d{8}-\d{6,9}_-?\d+C$)", true);
    return re;
}

const QRegularExpression& DwarfFolderRegex() {
    static const QRegularExpression re =
        Compile(R"(^[^_]+_RAW_(?:TELE|WIDE)_(?<target>.+?)_EXP_[\d.]+_GAIN_\d+_[\d-]+$)", true);
    return re;
}

// A usable object name is returned as written, without being put into catalogue form. "Panel 2"
// alone names no target, so the path decides instead.
QString ObjectOrGuess(const QString& objectName, const QString& path) {
    const QString t = objectName.trimmed();
    if (!t.isEmpty() && !IsUnknown(t) && !Matches(PanelPattern(), t))
        return t;
    return TargetForFrame(path);
}

QString TargetForFrame(const QString& path) {
    // Computed before the capture name is looked at, because the path's result can still overrule
    // that name below.
    const QString g = GuessTargetFromPath(path);
    const QStringList pieces = PathPieces(path);
    const QString fileStem = pieces.isEmpty() ? QString() : WithoutExtension(pieces.back());

    const QRegularExpressionMatch capture = CaptureFileName().match(fileStem);
    if (capture.hasMatch()) {
        const QString target = capture.captured(QStringLiteral("target")).trimmed();
        if (!target.isEmpty() && !IsUnknown(target) && !Matches(PanelPattern(), target)) {
            const BatchTargetNames::Designation designation = BatchTargetNames::AsCatalogueDesignation(target);
            const QString candidate = designation.Ok ? designation.Text : NormalisePanelName(target);
            // A catalogue designation from the folders beats a captured name that is none:
            // "Light_Field A_300.00s_Bin1.fits" in a folder "M31" gives "M31". If neither is a
            // designation, the captured name wins.
            if (!IsDesignation(candidate) && IsDesignation(g))
                return g;
            return candidate;
        }
    }
    if (g == kUnknown)
        return QString();
    if (Matches(PanelPattern(), g)) {
        // The best component was a panel folder ("Panel 2"): name the panel after the target above it.
        for (qsizetype folder = pieces.size() - 2; folder >= 0; --folder) {
            // The folder must equal g exactly. When none does, for example because the panel name
            // came from the file itself or was trimmed, g is returned alone.
            if (pieces[folder] != g)
                continue;
            if (folder == 0)
                break;
            const QString parent =
                (path.startsWith(u'/') ? QStringLiteral("/") : QString()) + pieces.mid(0, folder).join(u'/');
            // The parent path has no trailing separator, so its last folder is handled as a file
            // name, including the cut at its last dot.
            const QString above = GuessTargetFromPath(parent);
            if (above != kUnknown && !Matches(PanelPattern(), above))
                return above + u' ' + g;
            break;
        }
    }
    return g;
}

// Components come nearest first and a later one must score strictly higher, so on a tie the name
// closest to the frame wins: a phrase in the frame's own folder holds against another phrase above
// it, but gives way to a designation there.
QString GuessTargetFromPath(const QString& path) {
    int best = -1;
    QString name;
    const QStringList components = PathComponents(path);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString component = components[i].trimmed();
        // The prefix test applies to the file name at index 0 only; folder names are judged in
        // ScoreTargetComponent.
        if (component.isEmpty() || (i == 0 && IsProcessingFileName(component)))
            continue;
        const std::optional<QString> dwarf = DwarfTarget(component);
        if (!dwarf) {
            const Score score = ScoreTargetComponent(component);
            if (score.Value > best) {
                best = score.Value;
                name = score.Name;
            }
            continue;
        }
        // A DWARF name whose target is "unknown" is dropped here, since scoring the full folder
        // name as ordinary text could turn it into the target.
        if (dwarf->isEmpty())
            continue;
        const Score score = ScoreTargetComponent(*dwarf);
        // The target is raised to at least 50. "Sun" is too short to count as a phrase and scores
        // 0, so it enters with 50, and its raw text is used because the name in a zero score is
        // empty.
        const int value = score.Value > kDwarfMinimumScore ? score.Value : kDwarfMinimumScore;
        if (value > best) {
            best = value;
            name = score.Value == 0 ? *dwarf : score.Name;
        }
    }
    // A best of 0 means that every component was rejected, and -1 that none was scored.
    return best > 0 ? NormalisePanelName(name) : kUnknown;
}

QStringList PathComponents(const QString& path) {
    const QStringList pieces = PathPieces(path);
    QStringList components;
    // The empty entry keeps index 0 reserved for the file name, which GuessTargetFromPath relies
    // on; it skips the blank there.
    if (pieces.isEmpty() || path.endsWith(u'/'))
        components += QString(); // a path that ends in a separator names a folder, not a file
    else
        components += WithoutExtension(pieces.back());
    // With a trailing separator the last piece is itself a folder, otherwise it is the file name
    // already added. An empty path gives a negative index and the loop doesn't run.
    const qsizetype lastFolder = path.endsWith(u'/') ? pieces.size() - 1 : pieces.size() - 2;
    for (qsizetype i = lastFolder; i >= 0 && components.size() <= kMaxFolderNames; --i) {
        // Stops rather than skips: folders above a root name are never considered, so
        // "/mnt/M31/a.fits" yields "a" and "M31".
        if (pieces[i].isEmpty() || IsPathRoot(pieces[i]))
            break;
        components += pieces[i];
    }
    return components;
}

// Drops a leading date, then tests for a catalogue designation, then for the reasons to reject,
// and last for a target-like phrase. Without the first step "2024-01-15 Veil Nebula" would be
// rejected by IsDateFolderName, which accepts any text that starts with a date and a blank.
Score ScoreTargetComponent(const QString& component) {
    const std::optional<QString> withoutDate = StripLeadingDate(component);
    const QString r = withoutDate.value_or(component);
    const QString l = ToLowerInvariant(r);
    const BatchTargetNames::Designation designation = BatchTargetNames::AsCatalogueDesignation(r);
    // Must come before the rejections, which would also hit designations: "M31" is too short for
    // IsDeepSkyPhrase, and a name ending in "-7000" looks like a numbered frame. A date in front
    // doesn't matter here.
    if (designation.Ok)
        return {designation.Text, kDesignationScore};
    if (IsDateFolderName(r) || IsProcessingFolderName(l) || IsCalibrationType(l) || IsLocationName(l) ||
        IsGearName(l) || IsFilterName(l) || IsConstellation(l) || IsGenericJunk(l))
        return {};
    // A folder named with a date and a target counts only for the well-known nebula names.
    if (IsDerivedImageName(r) || !IsDeepSkyPhrase(r) || (withoutDate && !IsKnownDeepSkyName(r)))
        return {};
    return {r, kPhraseScore};
}

// The two kinds of empty result differ: none lets the caller score the name as ordinary text,
// while an empty string makes it skip the component.
std::optional<QString> DwarfTarget(const QString& name) {
    QRegularExpressionMatch match = DwarfFileRegex().match(name);
    if (!match.hasMatch())
        match = DwarfFolderRegex().match(name);
    if (!match.hasMatch())
        return std::nullopt;
    const QString target = match.captured(QStringLiteral("target")).trimmed();
    return IsUnknown(target) ? QString() : target;
}

bool IsDesignation(const QString& name) {
    if (BatchTargetNames::AsCatalogueDesignation(name).Ok)
        return true;
    // IsPanelFolder has already made sure that there is an underscore with text before it, so the
    // cut gives a non-empty name.
    return IsPanelFolder(name) && BatchTargetNames::AsCatalogueDesignation(name.left(name.lastIndexOf(u'_'))).Ok;
}

bool IsPanelFolder(const QString& name) {
    const qsizetype underscore = name.lastIndexOf(u'_');
    // Text is required on both sides of the last underscore, so "_2" and "M31_" are not panel
    // names.
    if (name.isEmpty() || underscore <= 0 || underscore == name.size() - 1)
        return false;
    return Matches(PanelIndexPattern(), name.mid(underscore + 1));
}

// The suffix is carried over unchecked, whether or not it is a panel index. If the part before it
// is no designation, the whole name is returned unchanged.
QString NormalisePanelName(const QString& name) {
    const qsizetype underscore = name.lastIndexOf(u'_');
    if (underscore < 1)
        return name;
    const BatchTargetNames::Designation designation = BatchTargetNames::AsCatalogueDesignation(name.left(underscore));
    return designation.Ok ? designation.Text + name.mid(underscore) : name;
}

bool IsProcessingFileName(const QString& name) {
    return StartsWithAnyOf(ToLowerInvariant(name), kProcessingFileNamePrefixes) || IsProcessingFolderName(name);
}

bool IsProcessingFolderName(const QString& name) {
    QString words = ToLowerInvariant(name);
    for (const QChar separator : QStringView(u"-_./"))
        words.replace(separator, u' ');
    for (const QString& word : words.split(u' ', Qt::SkipEmptyParts)) {
        if (IsOneOf(word, kProcessingFolderTokens))
            return true;
    }
    return false;
}

bool IsCalibrationType(const QString& name) {
    QString text = ToLowerInvariant(name);
    // Cuts a trailing number and what follows, so "flat12" is compared as "flat". Starting at 1
    // keeps a name that begins with a digit from being cut to nothing.
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i].isDigit()) {
            text.truncate(i);
            break;
        }
    }
    return IsOneOf(text, kCalibrationWords);
}

bool IsLocationName(const QString& name) {
    const QString lower = ToLowerInvariant(name);
    return IsOneOf(lower, kLocationNames) || ContainsAnyOf(lower, kLocationFragments);
}

bool IsGearName(const QString& name) {
    return ContainsAnyOf(ToLowerInvariant(name), kGearWords) || IsCameraName(name);
}

bool IsCameraName(const QString& name) {
    return StartsWithAnyOf(ToLowerInvariant(name), kCameraNamePrefixes);
}

bool IsFilterName(const QString& name) {
    const QString lower = ToLowerInvariant(name);
    if (IsOneOf(lower, kFilterNames))
        return true;
    for (const QString& word : lower.split(u' ', Qt::SkipEmptyParts)) {
        if (IsOneOf(word, kFilterWords))
            return true;
    }
    return false;
}

bool IsConstellation(const QString& name) {
    return IsOneOf(ToLowerInvariant(name), kConstellationNames);
}

bool IsGenericJunk(const QString& name) {
    return IsOneOf(ToLowerInvariant(name), kHousekeepingWords);
}

bool IsPathRoot(const QString& name) {
    return IsOneOf(name, kRootFolderNames);
}

bool IsKnownDeepSkyName(const QString& text) {
    return ContainsAnyOf(ToLowerInvariant(text.trimmed()), kKnownNebulaNames);
}

bool IsDerivedImageName(const QString& text) {
    // Lower-casing matters for FrameSlotPattern too, as it is case-sensitive and expects "_slot".
    const QString lower = ToLowerInvariant(text.trimmed());
    return ContainsAnyOf(lower, kDerivedImageMarkers) || Matches(FrameSlotPattern(), lower) ||
           Matches(FrameIndexPattern(), lower);
}

// Two or more words are enough, whatever they contain. A single word needs at least four
// characters and one ASCII letter, so "Rosette" passes while "M31" and "12345" don't.
bool IsDeepSkyPhrase(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || IsDerivedImageName(t))
        return false;
    static const QRegularExpression whiteSpace = Compile(R"(\s+)", false);
    if (t.split(whiteSpace, Qt::SkipEmptyParts).size() >= 2)
        return true;
    if (t.size() <= 3)
        return false;
    for (const QChar c : t) {
        if (IsAsciiLetter(c))
            return true;
    }
    return false;
}

bool IsDateToken(const QString& text) {
    QString t = text.trimmed();
    t.replace(u'/', u'-').replace(u'_', u'-');
    // Empty parts are kept so that a doubled separator, as in "2024--15", is seen and rejected
    // below.
    const QStringList parts = t.split(u'-');
    if (parts.size() != 3)
        return false;
    int shortParts = 0;
    int yearParts = 0;
    for (const QString& part : parts) {
        if (part.isEmpty())
            return false;
        for (const QChar c : part) {
            if (!IsAsciiDigit(c))
                return false;
        }
        // Parts of three or of more than four digits add to neither count and so fail the final
        // test. Only lengths are checked, not ranges: "99-99-99" passes as a date.
        if (part.size() <= 2)
            ++shortParts;
        else if (part.size() == 4)
            ++yearParts;
    }
    return shortParts == 3 || (yearParts == 1 && shortParts == 2);
}

QString LeadingDateToken(const QString& text) {
    const QString t = text.trimmed();
    // Only a blank ends the token. "2024-01-15_M31" is therefore taken whole, splits into four
    // parts and is no date.
    const qsizetype blank = t.indexOf(u' ');
    const QString token = blank < 0 ? t : t.left(blank);
    return IsDateToken(token) ? token : QString();
}

bool IsDateFolderName(const QString& text) {
    const QString t = text.trimmed();
    // An empty token splits into a single part, so text without a leading date gives false.
    return !t.isEmpty() && IsDateToken(LeadingDateToken(t));
}

std::optional<QString> StripLeadingDate(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype blank = t.indexOf(u' ');
    if (blank < 0 || !IsDateToken(t.left(blank)))
        return std::nullopt;
    // Skips the whole run of separators after the date, so "2024-01-15 - M31" leaves "M31". When
    // nothing remains there is no stripped name, and the caller goes on with the full text, which
    // it then rejects as a date folder.
    qsizetype start = blank;
    while (start < t.size() && QStringView(u" -_/.,").contains(t[start]))
        ++start;
    const QString rest = t.mid(start).trimmed();
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

} // namespace vantorel::BatchTargetGuess
