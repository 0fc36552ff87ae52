#pragma once

#include "common/DateTime.h"
#include "common/HeaderDictionary.h"
#include "sessions/BatchGroup.h"
#include "sessions/GearSignature.h"

#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace vantorel {

class FrameRow;

// Turns the frame rows of a scan into upload sessions: frames that look like processing products are left out,
// the rest are grouped by site and target, split by rig, their target names put into catalogue form, sessions
// that then coincide merged, and small sessions marked to start unticked. Runs on the calling thread and keeps
// nothing between calls.
class BatchGroupBuilder {
public:
    // The facts read once per frame while building.
    struct ScannedFrame {
        FrameRow* Row = nullptr;
        QString Target;
        QString LocationName;
        double Latitude = 0;
        double Longitude = 0;
        double Elevation = 0;
        GearSignature Signature;
        DateTime Date;
    };
    // Each frame row's scanned facts, by the row's identity.
    using ScannedLookup = QHash<const FrameRow*, const ScannedFrame*>;

    // Fragments of file paths that stacking and processing tools write, tested against the lower-cased path.
    static const std::array<QStringView, 23> StackingMarkers;

    // The sessions of the rows, sorted by target and first date.
    static QList<BatchGroupPtr> Build(const QList<FrameRow*>& rows);

    // Why a frame looks like a processing product rather than a captured frame ("32-bit float data", "exposure
    // over 10 minutes", "header says processed", "name looks processed"), or none.
    static std::optional<QString> IntegratedReason(const HeaderDictionary& header, const QString& path);
    // The number of rows that Build leaves out.
    static int CountIntegrated(const QList<FrameRow*>& rows);
    static bool FilenameLooksIntegrated(const QString& path);

    // The OBJECT value or the target guessed from the path; "Unknown" when there is neither.
    static QString ResolveObject(const HeaderDictionary& header, const QString& path);
    // The first site key with a value, else the telescope's name, else "Unknown".
    static QString ResolveLocationName(const HeaderDictionary& header);
    static std::optional<QString> FirstNonEmpty(const HeaderDictionary& header,
                                                std::initializer_list<std::string_view> keys);
    // The first value present and not 0 (a NaN counts as not 0); 0 when there is none.
    static double FirstNonZero(const HeaderDictionary& header, std::initializer_list<std::string_view> keys);
    // DATE-OBS as a date-time: a zoned text as local time, one without zone as written (unspecified kind); the
    // largest date-time when the text is blank or unparsable.
    static DateTime ParseDateObs(const QString& text);
    static QString GroupKey(const QString& site, const QString& target, const QString& identity);

    static void DeriveLocationFromFiles(BatchGroup& group, const ScannedLookup& scanned);
    static QList<BatchGroupPtr> SplitGroupByGear(const BatchGroupPtr& group, const ScannedLookup& scanned);
    static QList<BatchGroupPtr> NormalizeGroupNames(const QList<BatchGroupPtr>& groups, const ScannedLookup& scanned);
    // By target (ordinal, ignoring case), then by first date; sessions equal in both keep no particular order.
    static void SortByName(QList<BatchGroupPtr>& groups);
};

} // namespace vantorel
