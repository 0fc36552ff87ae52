// The Upload tab's selection, the bulk card's location and equipment picks, and the commands that act on many
// rows at once: setting the picks on the selected rows and ticking or unticking rows.

#include "viewmodels/BatchViewModel.h"

#include <algorithm>

namespace vantorel {
namespace {

// Finds the pick by record identity through SameRecord instead of by a stored position, so it is
// still found after the account's list comes back in another order. The first match wins: a pick
// that matches the third record gives 2.
template <class T>
int IndexIn(const QList<T>& records, const std::optional<T>& pick) {
    if (!pick)
        return -1;
    for (qsizetype i = 0; i < records.size(); ++i)
        if (BatchGroupRow::SameRecord(records[i], pick))
            return static_cast<int>(i);
    return -1;
}

// The command getters create their objects on first use, so a member pointer stays null until
// something asks for that command. Until then there is nobody to notify.
void Raise(Command* command) {
    if (command)
        command->RaiseCanExecuteChanged();
}

} // namespace

// The rows are stored before the count is announced, so a listener that reacts to the count
// already reads the new selection. The shared pointers keep the selected rows alive even if the
// grid drops them.
void BatchViewModel::SetSelection(std::vector<BatchGroupRowPtr> rows) {
    m_selectedRows = std::move(rows);
    SetSelectedGroupCount(static_cast<int>(m_selectedRows.size()));
}

void BatchViewModel::SetSelectedGroupCount(int value) {
    if (!SetProperty(m_selectedGroupCount, value, &BatchViewModel::selectedGroupCountChanged, "SelectedGroupCount"))
        return;
    // The hasSelection property shares selectedGroupCountChanged as its notify signal, so only
    // listeners that go by property name need this extra announcement.
    emit propertyChanged(QStringLiteral("HasSelection"));
    // Merging needs two rows and the other four commands need one, so going from one row to two
    // changes only the merge command's answer.
    Raise(m_mergeSelectedCommand);
    Raise(m_applyBulkLocationCommand);
    Raise(m_applyBulkEquipmentCommand);
    Raise(m_tickSelectedCommand);
    Raise(m_untickSelectedCommand);
}

// An empty value clears the pick, which also makes CanApplyBulkLocation false.
void BatchViewModel::SetBulkLocation(const std::optional<Location>& value) {
    if (BatchGroupRow::SameRecord(m_bulkLocation, value))
        return;
    m_bulkLocation = value;
    Announce(&BatchViewModel::bulkLocationChanged, "BulkLocation");
    Raise(m_applyBulkLocationCommand);
}

void BatchViewModel::SetBulkEquipment(const std::optional<Equipment>& value) {
    if (BatchGroupRow::SameRecord(m_bulkEquipment, value))
        return;
    m_bulkEquipment = value;
    Announce(&BatchViewModel::bulkEquipmentChanged, "BulkEquipment");
    Raise(m_applyBulkEquipmentCommand);
}

// Searched afresh on each call. While signed out the account's list is empty, so this gives -1
// although BulkLocationText still shows the stored pick.
int BatchViewModel::BulkLocationIndex() const {
    return IndexIn(AccountLocations(), m_bulkLocation);
}

QString BatchViewModel::BulkLocationText() const {
    return m_bulkLocation ? m_bulkLocation->ToString() : QString();
}

int BatchViewModel::BulkEquipmentIndex() const {
    return IndexIn(AccountEquipments(), m_bulkEquipment);
}

QString BatchViewModel::BulkEquipmentText() const {
    return m_bulkEquipment ? m_bulkEquipment->ToString() : QString();
}

// With three locations, 0 to 2 are accepted. An index of -1, which a picker reports when nothing
// is chosen, leaves the current pick in place.
void BatchViewModel::pickBulkLocation(int index) {
    const QList<Location> locations = AccountLocations();
    if (index >= 0 && index < locations.size())
        SetBulkLocation(locations[index]);
}

void BatchViewModel::pickBulkEquipment(int index) {
    const QList<Equipment> equipments = AccountEquipments();
    if (index >= 0 && index < equipments.size())
        SetBulkEquipment(equipments[index]);
}

void BatchViewModel::ApplyBulkLocation() {
    if (!m_bulkLocation)
        return;
    // The pick and the rows are copied because setting a value on a row can call back into this
    // view model through the row's hooks. A change to the selection or the pick during the loop
    // then cannot invalidate the iteration.
    const std::optional<Location> pick = m_bulkLocation;
    const std::vector<BatchGroupRowPtr> rows = m_selectedRows;
    for (const BatchGroupRowPtr& row : rows)
        row->SetSelectedLocation(pick);
    // Counted once after the loop, when the rows have their new location.
    RefreshCounts();
}

void BatchViewModel::ApplyBulkEquipment() {
    if (!m_bulkEquipment)
        return;
    const std::optional<Equipment> pick = m_bulkEquipment;
    const std::vector<BatchGroupRowPtr> rows = m_selectedRows;
    // Each row that takes the equipment spreads it to the unassigned rows of its rig through its own hook.
    for (const BatchGroupRowPtr& row : rows)
        row->SetSelectedEquipment(pick);
    RefreshCounts();
}

// Iterates the caller's vector by reference, so callers pass a temporary copy, which lives until
// this call returns, and not the live member.
void BatchViewModel::SetRowsIncluded(const std::vector<BatchGroupRowPtr>& rows, bool included) {
    for (const BatchGroupRowPtr& row : rows)
        row->SetIsIncluded(included);
    RefreshCounts();
}

void BatchViewModel::TickSelected() {
    SetRowsIncluded(std::vector<BatchGroupRowPtr>(m_selectedRows), true);
}

void BatchViewModel::UntickSelected() {
    SetRowsIncluded(std::vector<BatchGroupRowPtr>(m_selectedRows), false);
}

// Takes the grid's whole row list and ignores the selection.
void BatchViewModel::IncludeAll() {
    SetRowsIncluded(std::vector<BatchGroupRowPtr>(m_groups->Rows()), true);
}

void BatchViewModel::IncludeNone() {
    SetRowsIncluded(std::vector<BatchGroupRowPtr>(m_groups->Rows()), false);
}

Command* BatchViewModel::ApplyBulkLocationCommand() {
    if (!m_applyBulkLocationCommand)
        m_applyBulkLocationCommand =
            new RelayCommand([this] { ApplyBulkLocation(); }, [this] { return CanApplyBulkLocation(); }, this);
    return m_applyBulkLocationCommand;
}

// The condition depends on both the selection and the pick, so SetSelectedGroupCount and
// SetBulkEquipment each raise this command.
Command* BatchViewModel::ApplyBulkEquipmentCommand() {
    if (!m_applyBulkEquipmentCommand)
        m_applyBulkEquipmentCommand =
            new RelayCommand([this] { ApplyBulkEquipment(); }, [this] { return CanApplyBulkEquipment(); }, this);
    return m_applyBulkEquipmentCommand;
}

Command* BatchViewModel::TickSelectedCommand() {
    if (!m_tickSelectedCommand)
        m_tickSelectedCommand = new RelayCommand([this] { TickSelected(); }, [this] { return HasSelection(); }, this);
    return m_tickSelectedCommand;
}

Command* BatchViewModel::UntickSelectedCommand() {
    if (!m_untickSelectedCommand)
        m_untickSelectedCommand =
            new RelayCommand([this] { UntickSelected(); }, [this] { return HasSelection(); }, this);
    return m_untickSelectedCommand;
}

// No condition is passed, so selection changes do not need to raise this command. On an empty grid
// it only refreshes the counts.
Command* BatchViewModel::IncludeAllCommand() {
    if (!m_includeAllCommand)
        m_includeAllCommand = new RelayCommand([this] { IncludeAll(); }, {}, this);
    return m_includeAllCommand;
}

Command* BatchViewModel::IncludeNoneCommand() {
    if (!m_includeNoneCommand)
        m_includeNoneCommand = new RelayCommand([this] { IncludeNone(); }, {}, this);
    return m_includeNoneCommand;
}

} // namespace vantorel
