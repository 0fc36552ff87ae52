#pragma once

// Target guessing: a frame's target from its OBJECT header, or, when that is empty, "unknown" or only a mosaic
// panel, from its path: the capture-file naming of imaging programs, the file and folder naming of DWARF smart
// telescopes, and else the best-scoring of the file name and up to ten folder names above it. Word tables reject
// folder names that are dates, calibration or processing words, places, equipment, filters, constellations or
// housekeeping words. Everything here is pure and the tables are constant.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantorel::BatchTargetGuess {

// The name patterns, each compiled once. `target` is a named group; \d and \s are Unicode-aware.
const QRegularExpression& CaptureFileName();   // Light_<target>_300.00s_Bin1..., ignoring case
const QRegularExpression& PanelIndexPattern(); // "2", "1-3"
const QRegularExpression& PanelPattern();      // "Panel 2", "pane_3", "pan1-2", ignoring case
const QRegularExpression& FrameSlotPattern();  // 2024-01-15_21-30-00_slot...
const QRegularExpression& FrameIndexPattern(); // a trailing _0042, -0042 or .0042
const QRegularExpression& DwarfFileRegex();    // <target>_15s80_Astro_20240115-203000123_-5C, ignoring case
const QRegularExpression& DwarfFolderRegex();  // DWARF_RAW_TELE_<target>_EXP_15_GAIN_80_2024-..., ignoring case

struct Score {
    QString Name;  // the name the score is for; empty for 0
    int Value = 0; // 100 for a catalogue designation, 60 for a target-like phrase, else 0
};

// The frame's target: the trimmed object name unless it is empty, "unknown" or a panel name, else the target
// inferred from the path; empty when nothing can be inferred.
QString ObjectOrGuess(const QString& objectName, const QString& path);
// The target inferred from the path alone, or empty.
QString TargetForFrame(const QString& path);
// The best-scoring component of the path, or "Unknown".
QString GuessTargetFromPath(const QString& path);
// The file name without extension, then up to ten folder names above it, nearest first, stopping before an empty
// or root folder name.
QStringList PathComponents(const QString& path);
Score ScoreTargetComponent(const QString& component);
// The DWARF file or folder name's target, trimmed; empty for "unknown"; none when the name is no DWARF name.
std::optional<QString> DwarfTarget(const QString& name);

bool IsDesignation(const QString& name);
// "M31_2", "NGC7000_1-3": a name, an underscore and a panel index.
bool IsPanelFolder(const QString& name);
// "m31_2" gives "M31_2": the designation before the last underscore in canonical form.
QString NormalisePanelName(const QString& name);
bool IsProcessingFileName(const QString& name);
bool IsProcessingFolderName(const QString& name);
bool IsCalibrationType(const QString& name);
bool IsLocationName(const QString& name);
bool IsGearName(const QString& name);
bool IsCameraName(const QString& name);
bool IsFilterName(const QString& name);
bool IsConstellation(const QString& name);
bool IsGenericJunk(const QString& name);
bool IsPathRoot(const QString& name);
bool IsKnownDeepSkyName(const QString& text);
bool IsDerivedImageName(const QString& text);
bool IsDeepSkyPhrase(const QString& text);
// Three numbers separated by hyphens, slashes or underscores: day, month and a two- or four-digit year in any
// order ("2024-01-15", "15_1_2024", "24/01/15").
bool IsDateToken(const QString& text);
QString LeadingDateToken(const QString& text);
bool IsDateFolderName(const QString& text);
// "2024-01-15 M31" gives "M31"; none unless a date token, a blank and more text.
std::optional<QString> StripLeadingDate(const QString& text);

} // namespace vantorel::BatchTargetGuess
