#pragma once

#include "common/DateTime.h"
#include "sessions/GearSignature.h"
#include "sessions/GearVariants.h"
#include "sessions/ServiceRecords.h"
#include "sessions/UploadPayloadBuilder.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace vantorel {

class FrameRow;

// One upload session: the frames of one site, one target and one rig, with the location and equipment matched to
// it and the flags the upload screen shows. Sessions are shared (std::shared_ptr) between the builder, the matcher
// and the screens, which edit them in place; the frame rows are owned by the frame table.
class BatchGroup {
public:
    QString Key;          // site, target and rig identity joined by "|" (BatchGroupBuilder::GroupKey)
    QString LocationName; // the site name from the headers
    QString Target;
    QList<FrameRow*> Frames; // in the order they were added
    QList<GearVariant> Variants;       // the rig variants among the frames, largest first
    QString GearIdentity;
    std::optional<vantorel::Location> Location;   // matched, or chosen by the user
    std::optional<vantorel::Equipment> Equipment; // matched, or chosen by the user
    // Site coordinates in degrees and elevation, from the first frame that has coordinates; 0 when none has.
    double Latitude = 0;
    double Longitude = 0;
    double Elevation = 0;
    bool ExcludedByDefault = false; // the session starts unticked
    bool MixedGear = false;         // two or more rig variants
    bool EquipmentAutoMatched = false;
    bool NeedsConfirmation = false;
    bool NeedsLocationCreate = false;  // coordinates known, no service location matched
    bool NeedsEquipmentCreate = false; // rig known, no service equipment matched
    // The earliest observation time of the frames; the largest date-time when none could be read.
    DateTime FirstDate;
    GearSignature Signature;

    // The sky position of the first frame whose header gives one.
    std::optional<SkyPosition> Position() const;
    // The variants when the rig is mixed, else the rig's own description.
    QString GearLabel() const;
    // The site label for a session without a matched location: the header's site name, else "Imported location"
    // without coordinates, else the coordinates ("Auto: 52.23°N, 0.50°W", in the user's number format).
    QString LocationNameOrCoords() const;
};

using BatchGroupPtr = std::shared_ptr<BatchGroup>;

} // namespace vantorel
