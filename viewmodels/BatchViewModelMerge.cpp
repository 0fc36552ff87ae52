// Merging Upload-tab rows: the user's selected rows become one row holding all their frames, and the merge is
// remembered for the rest of the run so that every rebuild forms the same row again.

#include "viewmodels/BatchViewModel.h"

#include "sessions/FrameRow.h"

#include <QHash>
#include <QLocale>
#include <QUuid>

#include <algorithm>
#include <iterator>

namespace vantorel {

// Merging works on a map, m_merges, from a session's key to the key of the merge it belongs to.
// MergeSelected writes the map and at once swaps the chosen rows for one new row, while
// ApplyMerges reads it to fold a list of sessions in the same way. Both leave the folding itself
// to Combine, so a merged group follows one set of rules on either path. A merge key is
// MergeKeyPrefix plus a fresh UUID, and that prefix is how MergeSelected tells an already merged
// row from a plain session.
QString BatchViewModel::NewMergeKey() {
    return MergeKeyPrefix + QUuid::createUuid().toString(QUuid::Id128);
}

// Builds a new group and leaves the members as they are. Their order matters: the first member
// gives the target and the site values, and earlier members win ties. An empty list gives a group
// with nothing but its key set.
BatchGroupPtr BatchViewModel::Combine(const QList<BatchGroupPtr>& members, const QString& key) {
    auto merged = std::make_shared<BatchGroup>();
    if (members.isEmpty()) {
        merged->Key = key;
        return merged;
    }
    const BatchGroup& first = *members.front();

    // The member with the most frames gives the rig; on a tie the earliest member does.
    const BatchGroup* largest = &first;
    // The strict comparison keeps the earliest on a tie: with 10, 25 and 25 frames the second
    // member is chosen.
    for (const BatchGroupPtr& member : members)
        if (member->Frames.size() > largest->Frames.size())
            largest = member.get();

    // The first member that has a location (equipment) gives it.
    std::optional<Location> location;
    std::optional<Equipment> equipment;
    // Location and equipment are looked for separately, so they may come from two different
    // members.
    for (const BatchGroupPtr& member : members) {
        if (!location && member->Location)
            location = member->Location;
        if (!equipment && member->Equipment)
            equipment = member->Equipment;
    }

    merged->Key = key;
    merged->Target = first.Target;
    merged->LocationName = first.LocationName;
    merged->Latitude = first.Latitude;
    merged->Longitude = first.Longitude;
    merged->Elevation = first.Elevation;
    merged->FirstDate = first.FirstDate;
    for (const BatchGroupPtr& member : members)
        if (member->FirstDate.Ticks() < merged->FirstDate.Ticks())
            merged->FirstDate = member->FirstDate;
    merged->Signature = largest->Signature;
    merged->Location = location;
    merged->Equipment = equipment;

    // The flags are gathered over all members first and then limited by what the merged group
    // ended up with.
    bool autoMatched = false, confirms = false, locationCreate = false, equipmentCreate = false;
    for (const BatchGroupPtr& member : members) {
        autoMatched = autoMatched || member->EquipmentAutoMatched;
        // A member's open confirmation carries over only when it concerns the equipment chosen
        // above; a doubt about a record that was not taken is dropped.
        confirms = confirms || (member->NeedsConfirmation && member->Equipment && equipment &&
                                BatchGroupRow::SameRecord(member->Equipment, equipment));
        locationCreate = locationCreate || member->NeedsLocationCreate;
        equipmentCreate = equipmentCreate || member->NeedsEquipmentCreate;
    }
    merged->EquipmentAutoMatched = equipment.has_value() && autoMatched;
    merged->NeedsConfirmation = confirms;
    // One member with a location settles the matter for the whole group, so a creation stays
    // pending only when no member has one. Equipment follows the same rule.
    merged->NeedsLocationCreate = !location && locationCreate;
    merged->NeedsEquipmentCreate = !equipment && equipmentCreate;

    for (const BatchGroupPtr& member : members)
        merged->Frames.append(member->Frames);

    // The rig variants of all members, those of the same rig identity counted together.
    QList<GearVariant> collected;
    for (const BatchGroupPtr& member : members) {
        // A member without variants counts as a single variant covering all its frames, with its
        // first date as both ends of the range. Without this its frames would be absent from the
        // counts.
        if (member->Variants.isEmpty())
            collected.append(GearVariant{static_cast<std::int32_t>(member->Frames.size()), member->Signature,
                                         member->FirstDate, member->FirstDate});
        else
            collected.append(member->Variants);
    }
    QList<GearVariant> variants;
    // Runs parallel to variants: the identity at an index belongs to the variant at the same
    // index, so both lists must grow together.
    QList<QString> identities;
    for (const GearVariant& variant : collected) {
        const QString identity = variant.Signature.GearIdentity();
        const qsizetype at = identities.indexOf(identity);
        if (at < 0) {
            identities.append(identity);
            variants.append(variant);
            continue;
        }
        // The same rig seen again adds its count and widens the date range. Rig A with 40 frames,
        // B with 30 and A with 20 end as A 60 and B 30.
        GearVariant& into = variants[at];
        into.Count += variant.Count;
        if (variant.First.Ticks() < into.First.Ticks())
            into.First = variant.First;
        if (variant.Last.Ticks() > into.Last.Ticks())
            into.Last = variant.Last;
    }
    // Largest count first; the stable sort leaves equal counts in member order.
    std::stable_sort(variants.begin(), variants.end(),
                     [](const GearVariant& a, const GearVariant& b) { return a.Count > b.Count; });
    merged->Variants = std::move(variants);
    merged->MixedGear = merged->Variants.size() >= 2;
    merged->GearIdentity = merged->Signature.GearIdentity();
    merged->ExcludedByDefault = merged->Frames.size() < 5;
    return merged;
}

// Sessions without an entry in m_merges keep their own key and so form a group of their own. The
// separate order list is needed because a QHash has no dependable order of its own.
QList<BatchGroupPtr> BatchViewModel::ApplyMerges(const QList<BatchGroupPtr>& sessions) const {
    if (m_merges.isEmpty())
        return sessions;
    // Groups by merge key, in the order of their first session.
    QList<QString> order;
    QHash<QString, QList<BatchGroupPtr>> groups;
    for (const BatchGroupPtr& session : sessions) {
        const QString key = m_merges.value(session->Key, session->Key);
        auto found = groups.find(key);
        if (found == groups.end()) {
            order.append(key);
            found = groups.insert(key, QList<BatchGroupPtr>());
        }
        found->append(session);
    }
    QList<BatchGroupPtr> result;
    result.reserve(order.size());
    for (const QString& key : order) {
        const QList<BatchGroupPtr>& members = groups[key];
        // An unmerged session passes through as the same object. A lone session that has a merge
        // key still goes through Combine, so its row keeps the merge key even when its partners
        // are not in the list.
        if (members.size() == 1 && members.front()->Key == key)
            result.append(members.front());
        else
            result.append(Combine(members, key));
    }
    return result;
}

Command* BatchViewModel::MergeSelectedCommand() {
    if (!m_mergeSelectedCommand)
        m_mergeSelectedCommand = new RelayCommand([this] { MergeSelected(); }, [this] { return CanMerge(); }, this);
    return m_mergeSelectedCommand;
}

void BatchViewModel::MergeSelected() {
    // The selected rows that are still shown, in grid order (not in the order they were selected).
    std::vector<BatchGroupRowPtr> selected;
    for (const BatchGroupRowPtr& row : m_groups->Rows())
        if (std::any_of(m_selectedRows.begin(), m_selectedRows.end(),
                        [&](const BatchGroupRowPtr& chosen) { return chosen.get() == row.get(); }))
            selected.push_back(row);
    if (selected.size() < 2)
        return;

    const QString key = NewMergeKey();
    for (const BatchGroupRowPtr& row : selected) {
        const QString& memberKey = row->Group()->Key;
        if (!memberKey.startsWith(MergeKeyPrefix)) {
            m_merges.insert(memberKey, key);
            continue;
        }
        // A merged row joins the new merge with all of its members.
        for (auto entry = m_merges.begin(); entry != m_merges.end(); ++entry)
            if (entry.value() == memberKey)
                entry.value() = key;
    }

    QList<BatchGroupPtr> members;
    std::vector<std::shared_ptr<FrameRow>> holds;
    for (const BatchGroupRowPtr& row : selected) {
        BatchGroup& session = *row->Group();
        // The row's current choices are written into its group first, because Combine reads groups
        // and not rows.
        session.Location = row->SelectedLocation();
        session.Equipment = row->SelectedEquipment();
        members.append(row->Group());
        const auto& rowHolds = row->FrameHolds();
        holds.insert(holds.end(), rowHolds.begin(), rowHolds.end());
    }
    const BatchGroupPtr merged = Combine(members, key);

    BatchGroupRowPtr row = BatchGroupRow::Make(merged, AccountLocations(), AccountEquipments());
    row->SetFrameHolds(std::move(holds));
    row->SetGroupedTarget(selected.front()->GroupedTarget());
    WireRow(*row);
    row->SetIsIncluded(true);
    MatchProject(*row);

    // Taken before the removals. The first selected row has the lowest index, so nothing above it
    // goes away and the position stays right: with rows 1 and 3 chosen, the merged row lands at 1.
    const int position = m_groups->indexOf(selected.front().get());
    for (const BatchGroupRowPtr& gone : selected)
        m_groups->RemoveAt(m_groups->indexOf(gone.get()));
    m_groups->Insert(position, row);

    SetSelection({});
    RefreshCounts();
    const QLocale culture;
    SetUploadStatus(QStringLiteral("Merged ") + culture.toString(static_cast<qint64>(selected.size())) +
                    QStringLiteral(" rows into \"") + merged->Target + QStringLiteral("\" (") +
                    culture.toString(row->FrameCount()) + QStringLiteral(" frames)."));
}

} // namespace vantorel
