/*
 * Runs over the sessions of a batch and, where a location or equipment is still empty, takes over
 * the match that BatchEquipmentMatch finds or else flags the session for creating a new record.
 */
#include "sessions/BatchGroupMatcher.h"

#include "sessions/BatchEquipmentMatch.h"

namespace vantorel {

void BatchGroupMatcher::AutoMatchLocations(const QList<BatchGroupPtr>& groups, const QList<Location>& locations,
                                           double radiusKm) {
    for (const BatchGroupPtr& group : groups) {
        if (group->Location)
            continue;
        if (std::optional<Location> found = BatchEquipmentMatch::MatchLocation(
                locations, group->LocationName, group->Latitude, group->Longitude, radiusKm)) {
            group->Location = std::move(found);
            // An earlier run may have set this flag while the list did not yet hold the site.
            group->NeedsLocationCreate = false;
        } else if (group->Latitude != 0 || group->Longitude != 0) {
            // Latitude and longitude both 0 count as no position, so such a session keeps its flag
            // unchanged.
            group->NeedsLocationCreate = true;
        }
    }
}

void BatchGroupMatcher::AutoMatchEquipment(const QList<BatchGroupPtr>& groups, const QList<Equipment>& equipments) {
    for (const BatchGroupPtr& group : groups) {
        if (group->Equipment)
            continue;
        BestEquipment best = BatchEquipmentMatch::BestEquipmentMatch(group->Signature, equipments);
        if (best.Equipment) {
            group->Equipment = std::move(best.Equipment);
            group->EquipmentAutoMatched = true;
            group->NeedsEquipmentCreate = false;
            // Only a strong match of a single rig goes through unconfirmed.
            group->NeedsConfirmation = best.Quality == MatchQuality::Strong ? group->MixedGear : true;
        } else if (group->Signature.Known() && group->Signature.FocalLength > 0 && group->Signature.PixelSize > 0) {
            // A new record is suggested only from a known signature with positive focal length and
            // pixel size; otherwise the flag stays as it was.
            group->NeedsEquipmentCreate = true;
        }
    }
}

} // namespace vantorel
