// Frame inclusion: frames that look stacked or processed are left out of the upload sessions; the user can
// include a selection of them anyway, or leave force-included frames out again.

#include "viewmodels/MainViewModel.h"

#include "sessions/FrameRow.h"
#include "viewmodels/DisplayFormat.h"

#include <unordered_map>

namespace vantorel {

void MainViewModel::setFrameSelection(const QVariantList& rows) {
    // The grid hands over row objects; the table's own shared rows are kept, so a selection never outlives them
    // as dangling pointers.
    std::unordered_map<const FrameRow*, std::shared_ptr<FrameRow>> shared;
    shared.reserve(m_allRows.size());
    for (const auto& row : m_allRows)
        shared.emplace(row.get(), row);
    std::vector<std::shared_ptr<FrameRow>> selected;
    selected.reserve(std::size_t(rows.size()));
    for (const QVariant& item : rows) {
        const auto* row = qobject_cast<const FrameRow*>(item.value<QObject*>());
        if (const auto found = shared.find(row); row && found != shared.end())
            selected.push_back(found->second);
    }
    SetFrameSelection(std::move(selected));
}

void MainViewModel::SetFrameSelection(std::vector<std::shared_ptr<FrameRow>> rows) {
    m_selectedFrames = std::move(rows);
    IncludeAnywayCommand()->RaiseCanExecuteChanged();
    LeaveOutCommand()->RaiseCanExecuteChanged();
}

bool MainViewModel::CanIncludeAnyway() const {
    for (const auto& row : m_selectedFrames)
        if (row->IsLeftOut())
            return true;
    return false;
}

bool MainViewModel::CanLeaveOut() const {
    for (const auto& row : m_selectedFrames)
        if (row->ForceInclude())
            return true;
    return false;
}

void MainViewModel::IncludeAnyway() {
    SetForceInclude(true);
}

void MainViewModel::LeaveOut() {
    SetForceInclude(false);
}

void MainViewModel::SetForceInclude(bool include) {
    long long changed = 0;
    for (const auto& row : m_selectedFrames) {
        if (row->LeftOutReason() && row->ForceInclude() != include) {
            row->SetForceInclude(include);
            ++changed;
        }
    }
    // Nothing to do: no regrouping, and the status line keeps what it said.
    if (changed == 0)
        return;

    RebuildBatch();
    RebuildSessions();
    IncludeAnywayCommand()->RaiseCanExecuteChanged();
    LeaveOutCommand()->RaiseCanExecuteChanged();

    const QString frames = DisplayFormat::Count(changed) + (changed == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"));
    if (include)
        SetStatus(frames + QStringLiteral(" will be uploaded although ") +
                      (changed == 1 ? QStringLiteral("it looks") : QStringLiteral("they look")) + QStringLiteral(" stacked."),
                  false);
    else
        SetStatus(frames + QStringLiteral(" left out again."), false);
}

} // namespace vantorel
