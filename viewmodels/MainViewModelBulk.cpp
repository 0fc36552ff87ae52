// The Upload tab's bulk card as the main view model sees it: the grid's selection, which rows a bulk pick goes
// to, the card's hint and button captions, and the one coalesced refresh that keeps them current.

#include "viewmodels/MainViewModel.h"

#include "viewmodels/BackgroundPost.h"
#include "viewmodels/BatchViewModel.h"

#include <algorithm>

namespace vantorel {
namespace {

bool Shown(const BatchViewModel& batch, const BatchGroupRow* row) {
    const auto& rows = batch.Groups()->Rows();
    return std::any_of(rows.begin(), rows.end(), [&](const BatchGroupRowPtr& shown) { return shown.get() == row; });
}

} // namespace

void MainViewModel::setBatchSelection(const QVariantList& rows) {
    SetBatchSelection(rows);
}

void MainViewModel::SetBatchSelection(const QVariantList& rows) {
    // The grid hands over row objects; the rows it shows are held by the upload view model's list.
    std::vector<BatchGroupRowPtr> selected;
    selected.reserve(static_cast<std::size_t>(rows.size()));
    const auto& shown = m_batch->Groups()->Rows();
    for (const QVariant& item : rows) {
        const auto* row = qobject_cast<const BatchGroupRow*>(item.value<QObject*>());
        if (!row)
            continue;
        const auto found = std::find_if(shown.begin(), shown.end(),
                                        [&](const BatchGroupRowPtr& candidate) { return candidate.get() == row; });
        if (found != shown.end())
            selected.push_back(*found);
    }
    m_selectedBatchRows = selected;
    m_batch->SetSelection(std::move(selected));
    RefreshBulk();
}

std::vector<BatchGroupRowPtr> MainViewModel::LocationTargets() const {
    if (!m_selectedBatchRows.empty())
        return m_selectedBatchRows;
    std::vector<BatchGroupRowPtr> targets;
    for (const BatchGroupRowPtr& row : m_batch->Groups()->Rows())
        if (!row->SelectedLocation())
            targets.push_back(row);
    return targets;
}

std::vector<BatchGroupRowPtr> MainViewModel::EquipmentTargets() const {
    if (!m_selectedBatchRows.empty())
        return m_selectedBatchRows;
    std::vector<BatchGroupRowPtr> targets;
    for (const BatchGroupRowPtr& row : m_batch->Groups()->Rows())
        if (!row->SelectedEquipment())
            targets.push_back(row);
    return targets;
}

QString MainViewModel::RowCount(qint64 n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"));
}

QString MainViewModel::BulkHint() const {
    if (!m_selectedBatchRows.empty())
        return RowCount(static_cast<qint64>(m_selectedBatchRows.size())) +
               QStringLiteral(" selected - Apply sets just these");
    return QStringLiteral("Apply fills in the rows that have none · Ctrl/Shift-click rows to set them instead");
}

QString MainViewModel::ApplyLocationText() const {
    if (!m_selectedBatchRows.empty())
        return QStringLiteral("Apply to ") + RowCount(static_cast<qint64>(m_selectedBatchRows.size()));
    const auto targets = static_cast<qint64>(LocationTargets().size());
    if (targets == 0)
        return QStringLiteral("Apply");
    return QStringLiteral("Apply to ") + RowCount(targets) + QStringLiteral(" with no location");
}

QString MainViewModel::ApplyEquipmentText() const {
    if (!m_selectedBatchRows.empty())
        return QStringLiteral("Apply to ") + RowCount(static_cast<qint64>(m_selectedBatchRows.size()));
    const auto targets = static_cast<qint64>(EquipmentTargets().size());
    if (targets == 0)
        return QStringLiteral("Apply");
    return QStringLiteral("Apply to ") + RowCount(targets) + QStringLiteral(" with no equipment");
}

void MainViewModel::QueueRefreshBulk() {
    // Behind input and all normal work: a burst of notices costs one refresh, after the work that raised them.
    if (!m_bulkRefresh)
        m_bulkRefresh = new BackgroundPost([this] { RefreshBulk(); }, this);
    m_bulkRefresh->Request();
}

bool MainViewModel::BulkRefreshQueued() const {
    return m_bulkRefresh && m_bulkRefresh->IsPending();
}

void MainViewModel::RefreshBulk() {
    if (m_refreshingBulk)
        return;
    m_refreshingBulk = true;
    struct Reset {
        bool& Flag;
        ~Reset() { Flag = false; }
    } reset{m_refreshingBulk};

    if (!m_selectedBatchRows.empty()) {
        // Rows a rebuild or a merge took out of the grid stop counting as selected, for the upload view model's
        // rules too.
        const auto before = m_selectedBatchRows.size();
        std::erase_if(m_selectedBatchRows, [&](const BatchGroupRowPtr& row) { return !Shown(*m_batch, row.get()); });
        if (m_selectedBatchRows.size() != before)
            m_batch->SetSelection(m_selectedBatchRows);
    }
    Announce(&MainViewModel::bulkHintChanged, "BulkHint");
    Announce(&MainViewModel::applyLocationTextChanged, "ApplyLocationText");
    Announce(&MainViewModel::applyEquipmentTextChanged, "ApplyEquipmentText");
    ApplyLocationCommand()->RaiseCanExecuteChanged();
    ApplyEquipmentCommand()->RaiseCanExecuteChanged();
}

bool MainViewModel::CanApplyLocation() const {
    return m_batch->BulkLocation().has_value() && !LocationTargets().empty();
}

bool MainViewModel::CanApplyEquipment() const {
    return m_batch->BulkEquipment().has_value() && !EquipmentTargets().empty();
}

void MainViewModel::ApplyLocation() {
    const std::optional<Location> pick = m_batch->BulkLocation();
    if (!pick)
        return;
    for (const BatchGroupRowPtr& row : LocationTargets())
        row->SetSelectedLocation(pick);
    RefreshBulk();
}

void MainViewModel::ApplyEquipment() {
    const std::optional<Equipment> pick = m_batch->BulkEquipment();
    if (!pick)
        return;
    // A row that takes the equipment may spread it to other rows of its rig.
    for (const BatchGroupRowPtr& row : EquipmentTargets())
        row->SetSelectedEquipment(pick);
    RefreshBulk();
}

} // namespace vantorel
