#pragma once

#include "sessions/BatchGroup.h"
#include "sessions/ServiceRecords.h"

#include <QList>

namespace vantorel {

// Fills the matched location and equipment of sessions that have none yet, with the flags the upload screen
// shows. Sessions that already have a location or equipment (chosen by the user or by an earlier run) are left
// as they are, so the screen can call these after every rebuild and every reload of the account's lists.
class BatchGroupMatcher {
public:
    // The upload screen's radius around the frames' site.
    static constexpr double DefaultRadiusKm = 50;

    static void AutoMatchLocations(const QList<BatchGroupPtr>& groups, const QList<Location>& locations,
                                   double radiusKm);
    static void AutoMatchEquipment(const QList<BatchGroupPtr>& groups, const QList<Equipment>& equipments);
};

} // namespace vantorel
