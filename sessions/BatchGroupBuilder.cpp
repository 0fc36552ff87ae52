/*
 * Turns frame rows into upload sessions, one per site, target and rig. Build gathers the facts of
 * each row it keeps, groups them by site and target, splits the groups by rig, merges sessions
 * whose unified names give the same key, and sorts the result. The steps after the scan find a
 * row's facts through a lookup of pointers into a vector local to Build, so that vector must not
 * change while the lookup is in use. Groups are shared and edited in place, and they refer to rows
 * they don't own. The BatchGroup methods at the end derive position and labels from a session.
 */
#include "sessions/BatchGroupBuilder.h"

#include "common/CultureFormat.h"
#include "common/Numeric.h"
#include "common/QtText.h"
#include "sessions/BatchTargetGuess.h"
#include "sessions/BatchTargetNames.h"
#include "sessions/FrameRow.h"
#include "sessions/HeaderFields.h"


#include <algorithm>
#include <cmath>
#include <vector>

namespace vantorel {

namespace {

// LocationNameOrCoords recognises this word by a literal of its own, so the two must stay in step.
constexpr auto UnknownName = QLatin1StringView("Unknown");

// Frames exposed longer than this are taken for stacks: no capture program writes single subframes that long.
constexpr double MaxSubframeSeconds = 600;

// A row's scanned facts. A row the lookup lacks (a session the screen put together itself) reads as a frame
// without rig values or date rather than failing.
const BatchGroupBuilder::ScannedFrame& ScannedOf(const BatchGroupBuilder::ScannedLookup& scanned, const FrameRow* row) {
    // Static because a reference to it is returned. Its largest date loses every comparison for
    // the earliest one, and its zero coordinates are skipped by DeriveLocationFromFiles.
    static const BatchGroupBuilder::ScannedFrame Unscanned{
        nullptr, {}, {}, 0, 0, 0, GearSignature(), DateTime(DateTime::MaxTicks, DateTimeKind::Unspecified)};
    const BatchGroupBuilder::ScannedFrame* frame = scanned.value(row);
    return frame ? *frame : Unscanned;
}

// The rig variants among the group's frames, with each frame's scanned signature and date.
QList<GearVariant> VariantsOf(const BatchGroup& group, const BatchGroupBuilder::ScannedLookup& scanned) {
    return GearVariants::Compute(
        group.Frames, [&](FrameRow* row) { return ScannedOf(scanned, row).Signature; },
        [&](FrameRow* row) { return ScannedOf(scanned, row).Date; });
}

} // namespace

// Entries must be lower case, as they are sought in a lower-cased path. The array size must equal
// the number of entries: surplus elements would be empty views, which every path contains, so
// every frame would look integrated.
const std::array<QStringView, 23> BatchGroupBuilder::StackingMarkers = {
    u"-lpc-",   u"-cbg-",     u"_lpc",        u"-lpc",        u"lpc-",         u"cbg-",
    u"-mod-",   u"-reg.",     u"_reg-",       u"-starless",   u"-nost",        u"-st.",
    u"masterlight", u"master_", u"master-",   u"-master",     u"integration_dbe", u"-integration",
    u"combine-rgb", u"blended", u"stacked",   u"sum_",        u"-pi-",
};

// Returns the first reason that applies, as display text; nullopt means the frame passes as a
// single exposure.
std::optional<QString> BatchGroupBuilder::IntegratedReason(const HeaderDictionary& header, const QString& path) {
    // FITS marks floating-point samples with a negative BITPIX. A missing value reads as 0 and
    // passes.
    if (SaturatingInt32(HeaderDouble(header, "BITPIX").value_or(0)) < 0)
        return QStringLiteral("32-bit float data");
    // Exactly 600 s still passes.
    if (HeaderDouble(header, "EXPTIME").value_or(0) > MaxSubframeSeconds)
        return QStringLiteral("exposure over 10 minutes");
    // Word stems, so that "integrat" finds both "integrated" and "integration".
    const QString imageType = ToLowerInvariant(HeaderField(header, "IMAGETYP").value_or(QString()));
    if (imageType.contains(u"process") || imageType.contains(u"stack") || imageType.contains(u"integrat"))
        return QStringLiteral("header says processed");
    if (FilenameLooksIntegrated(path))
        return QStringLiteral("name looks processed");
    return std::nullopt;
}

// Applies the same test as Build, so the count equals the number of rows Build leaves out. Both
// dereference the header unchecked, so every row that is not force-included needs one here.
int BatchGroupBuilder::CountIntegrated(const QList<FrameRow*>& rows) {
    return static_cast<int>(std::count_if(rows.cbegin(), rows.cend(), [](const FrameRow* row) {
        return !row->ForceInclude() &&
               IntegratedReason(*row->Result().Header, ToQString(row->Result().Path)).has_value();
    }));
}

// Folder names count as well as the file name: "M31/stacked/001.fits" is taken for integrated.
bool BatchGroupBuilder::FilenameLooksIntegrated(const QString& path) {
    const QString lower = ToLowerInvariant(path);
    for (QStringView marker : StackingMarkers)
        if (lower.contains(marker))
            return true;
    return lower.contains(u"session_") || lower.contains(u"-session");
}

// The placeholder keeps the target part of a group key from being empty.
QString BatchGroupBuilder::ResolveObject(const HeaderDictionary& header, const QString& path) {
    const QString target = BatchTargetGuess::ObjectOrGuess(HeaderField(header, "OBJECT").value_or(QString()), path);
    return target.isEmpty() ? QString(UnknownName) : target;
}

// The telescope name is a last resort that keeps frames of different setups apart when no site is
// given; LocationNameOrCoords later refuses to show such a name as a site.
QString BatchGroupBuilder::ResolveLocationName(const HeaderDictionary& header) {
    if (std::optional<QString> site = FirstNonEmpty(header, {"OBSERVAT", "OBSERVATORY", "SITE", "OBSERVER"}))
        return *site;
    if (std::optional<QString> telescope = HeaderField(header, "TELESCOP"))
        return *telescope;
    return UnknownName;
}

// The order of the keys is their priority.
std::optional<QString> BatchGroupBuilder::FirstNonEmpty(const HeaderDictionary& header,
                                                        std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (std::optional<QString> value = HeaderField(header, key))
            return value;
    return std::nullopt;
}

// A zero counts as not given and the search goes on: SITELAT 0 with OBS-LAT 52.2 yields 52.2. A
// coordinate that is really 0 gives the same result as a missing one.
double BatchGroupBuilder::FirstNonZero(const HeaderDictionary& header, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (const std::optional<double> value = HeaderDouble(header, key); value && *value != 0)
            return *value;
    return 0;
}

// The largest date stands for an unreadable one, so it sorts last and any readable date replaces
// it as a group's earliest.
DateTime BatchGroupBuilder::ParseDateObs(const QString& text) {
    if (const std::optional<DateText> parsed = DateTime::ParseHeaderDate(ToUtf8(text)))
        if (const std::optional<DateTime> value = parsed->AsLocalOrUnspecified())
            return *value;
    return DateTime(DateTime::MaxTicks, DateTimeKind::Unspecified);
}

// Without an identity the last bar is left out too, giving the same "site|target" form that Build
// uses before the rig split. Equal keys make NormalizeGroupNames merge sessions.
QString BatchGroupBuilder::GroupKey(const QString& site, const QString& target, const QString& identity) {
    if (identity.isEmpty())
        return site + u'|' + target;
    return site + u'|' + target + u'|' + identity;
}

// All three values come from the same frame, so latitude and longitude of different frames are
// never combined. If no frame has coordinates, the group keeps the values it had.
void BatchGroupBuilder::DeriveLocationFromFiles(BatchGroup& group, const ScannedLookup& scanned) {
    for (const FrameRow* row : group.Frames) {
        const ScannedFrame& frame = ScannedOf(scanned, row);
        if (frame.Latitude != 0 || frame.Longitude != 0) {
            group.Latitude = frame.Latitude;
            group.Longitude = frame.Longitude;
            group.Elevation = frame.Elevation;
            return;
        }
    }
}

// With fewer than two variants the given group itself is completed and returned; otherwise new
// sessions take its place and the group is not part of the result.
QList<BatchGroupPtr> BatchGroupBuilder::SplitGroupByGear(const BatchGroupPtr& group, const ScannedLookup& scanned) {
    DeriveLocationFromFiles(*group, scanned);
    QList<GearVariant> variants = VariantsOf(*group, scanned);
    if (variants.size() < 2) {
        // Must come before the move in the next statement, which empties the list. No variants at
        // all leave a blank signature.
        group->Signature = variants.empty() ? GearSignature() : variants.front().Signature;
        group->Variants = std::move(variants);
        group->MixedGear = false;
        group->GearIdentity = group->Signature.GearIdentity();
        group->Key = GroupKey(group->LocationName, group->Target, group->GearIdentity);
        return {group};
    }
    QList<BatchGroupPtr> split;
    for (const GearVariant& variant : variants) {
        auto session = std::make_shared<BatchGroup>();
        // A frame fits every variant whose rig it matches, so it may land in more than one of these sessions.
        for (FrameRow* row : group->Frames)
            if (variant.Signature.SameRig(ScannedOf(scanned, row).Signature))
                session->Frames.append(row);
        if (session->Frames.isEmpty())
            continue;
        session->LocationName = group->LocationName;
        session->Target = group->Target;
        session->FirstDate = group->FirstDate;
        session->Signature = variant.Signature;
        session->GearIdentity = variant.Signature.GearIdentity();
        // This and the variants depend on the session's frames, so both must follow the loop that
        // fills them.
        DeriveLocationFromFiles(*session, scanned);
        // Computed again from this session's frames, which may still show more than one variant
        // because one frame can fit several rigs.
        session->Variants = VariantsOf(*session, scanned);
        session->MixedGear = session->Variants.size() >= 2;
        session->Key = GroupKey(session->LocationName, session->Target, session->GearIdentity);
        split.append(std::move(session));
    }
    return split;
}

// Works in two passes: the first renames and merges, the second refreshes what depends on the
// frames. The sessions are changed in place, and one merged into an earlier session is left out of
// the returned list.
QList<BatchGroupPtr> BatchGroupBuilder::NormalizeGroupNames(const QList<BatchGroupPtr>& groups,
                                                            const ScannedLookup& scanned) {
    QList<BatchGroupPtr> kept;
    QHash<QString, BatchGroupPtr> byKey;
    for (const BatchGroupPtr& group : groups) {
        // Panel folder names stay as they are, so that normalising can't join separate mosaic
        // panels.
        if (!BatchTargetGuess::IsPanelFolder(group->Target)) {
            const auto [name, changed] = BatchTargetNames::NormalizeTargetName(group->Target);
            if (changed) {
                group->Target = name;
                // The key contains the target, so it must follow the rename before the lookup
                // below; otherwise two spellings of one target would not meet.
                group->Key = GroupKey(group->LocationName, group->Target, group->GearIdentity);
            }
        }
        if (const BatchGroupPtr earlier = byKey.value(group->Key)) {
            // The first session of the walk survives and takes the other's frames; its own flags stay.
            earlier->Frames.append(group->Frames);
            if (group->FirstDate.Ticks() < earlier->FirstDate.Ticks())
                earlier->FirstDate = group->FirstDate;
            continue;
        }
        byKey.insert(group->Key, group);
        kept.append(group);
    }
    // Merging may have added frames, so the variants, the mixed flag and the signature are taken
    // again from the full list. Key and GearIdentity stay those of the surviving session.
    for (const BatchGroupPtr& group : kept) {
        group->Variants = VariantsOf(*group, scanned);
        group->MixedGear = group->Variants.size() > 1;
        if (!group->Variants.empty())
            group->Signature = group->Variants.front().Signature;
        DeriveLocationFromFiles(*group, scanned);
    }
    return kept;
}

// Letter case is ignored in the target, and sessions of one target go from oldest to newest, with
// undated ones last. Sessions equal in both have no guaranteed order, since std::sort is not
// stable.
void BatchGroupBuilder::SortByName(QList<BatchGroupPtr>& groups) {
    std::sort(groups.begin(), groups.end(), [](const BatchGroupPtr& a, const BatchGroupPtr& b) {
        if (const int order = CompareOrdinalIgnoreCase(a->Target, b->Target); order != 0)
            return order < 0;
        return a->FirstDate.Ticks() < b->FirstDate.Ticks();
    });
}

// Every row needs a header, even a force-included one. Rows that look integrated are left out
// unless the user forced them in.
QList<BatchGroupPtr> BatchGroupBuilder::Build(const QList<FrameRow*>& rows) {
    std::vector<ScannedFrame> frames;
    frames.reserve(static_cast<std::size_t>(rows.size()));
    for (FrameRow* row : rows) {
        const FrameResult& result = row->Result();
        const HeaderDictionary& header = *result.Header;
        const QString path = ToQString(result.Path);
        if (!row->ForceInclude() && IntegratedReason(header, path))
            continue;
        ScannedFrame frame;
        frame.Row = row;
        frame.Target = ResolveObject(header, path);
        frame.LocationName = ResolveLocationName(header);
        frame.Latitude = FirstNonZero(header, {"SITELAT", "SITELATITUDE", "OBSERV-LAT", "OBS-LAT", "OBSLAT", "LATITUDE"});
        frame.Longitude = FirstNonZero(
            header, {"SITELONG", "SITELNG", "SITELONGITUDE", "OBSERV-LONG", "OBS-LON", "OBSLON", "LONGITUDE"});
        frame.Elevation = FirstNonZero(header, {"SITEELEV", "SITEALT", "OBSERV-ELEV", "OBS-ELEV", "ALTITUDE"});
        frame.Signature = GearSignature::FromHeader(header);
        frame.Date = ParseDateObs(ToQString(result.DateObs.value_or(std::string())));
        frames.push_back(std::move(frame));
    }

    // Filled only after the last push_back: an earlier pointer could dangle once the vector
    // reallocates.
    ScannedLookup scanned;
    for (const ScannedFrame& frame : frames)
        scanned.insert(frame.Row, &frame);

    // Site and target, in the order first seen; letter case counts here, the names are unified later.
    QList<BatchGroupPtr> grouped;
    QHash<QString, BatchGroupPtr> byKey;
    for (const ScannedFrame& frame : frames) {
        const QString key = frame.LocationName + u'|' + frame.Target;
        // Inserts a null pointer for a new key, which the test below fills. The reference is valid
        // only until the next insertion into the hash, so it must not be kept beyond this pass of
        // the loop.
        BatchGroupPtr& group = byKey[key];
        if (!group) {
            group = std::make_shared<BatchGroup>();
            group->Key = key;
            group->LocationName = frame.LocationName;
            group->Target = frame.Target;
            group->FirstDate = frame.Date;
            grouped.append(group);
        }
        group->Frames.append(frame.Row);
        if (frame.Date.Ticks() < group->FirstDate.Ticks())
            group->FirstDate = frame.Date;
    }

    QList<BatchGroupPtr> sessions;
    for (const BatchGroupPtr& group : grouped)
        sessions.append(SplitGroupByGear(group, scanned));
    // Small sessions start unticked, except mosaic panels, which are small by nature.
    for (const BatchGroupPtr& session : sessions)
        session->ExcludedByDefault = session->Frames.size() < 5 && !BatchTargetGuess::IsPanelFolder(session->Target);

    // Comes after the split because merging compares whole keys, and these hold the rig identity
    // only from then on. Sessions of one target with different rigs therefore stay apart.
    QList<BatchGroupPtr> result = NormalizeGroupNames(sessions, scanned);
    SortByName(result);
    return result;
}

// Unlike Build, this tolerates null rows and missing headers. It searches the frames again on each
// call.
std::optional<SkyPosition> BatchGroup::Position() const {
    for (const FrameRow* row : Frames)
        if (row && row->Result().Header)
            if (std::optional<SkyPosition> position = UploadPayloadBuilder::Position(*row->Result().Header))
                return position;
    return std::nullopt;
}

QString BatchGroup::GearLabel() const {
    return MixedGear ? GearVariants::Describe(Variants) : Signature.Describe();
}

// A blank name, "unknown" in any case, and the telescope name used as a fallback are passed over.
// Signs become letters: latitude -33.9 and longitude 18.4 give "Auto: 33.90°S, 18.40°E" where the
// decimal separator is a point.
QString BatchGroup::LocationNameOrCoords() const {
    if (!LocationName.trimmed().isEmpty() && !EqualsOrdinalIgnoreCase(LocationName, u"unknown") &&
        LocationName.trimmed() != Signature.Telescope.trimmed())
        return LocationName;
    if (Latitude == 0 && Longitude == 0)
        return QStringLiteral("Imported location");
    return QStringLiteral("Auto: ") + FormatFixed(std::abs(Latitude), 2) + QStringLiteral("\u00B0") +
           (Latitude < 0 ? u'S' : u'N') + QStringLiteral(", ") + FormatFixed(std::abs(Longitude), 2) +
           QStringLiteral("\u00B0") + (Longitude < 0 ? u'W' : u'E');
}

} // namespace vantorel
