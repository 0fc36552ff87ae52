// The main view model's Upload tab: made over the account, fed with the scan's light rows, its notices passed on.
#include "viewmodels/MainViewModel.h"

#include "sessions/FrameRow.h"
#include "state/AppSettings.h"
#include "viewmodels/AccountListModel.h"
#include "viewmodels/UiFailures.h"

namespace vantorel {
namespace {

template <class T> QList<T> Records(const RecordListModel<T>& model) {
    QList<T> records;
    records.reserve(model.Count());
    for (const auto& item : model.Items())
        records.append(*item);
    return records;
}

} // namespace

void MainViewModel::MakeBatch() {
    PublishViewModel* publish = m_publish;
    BatchServices services = BatchServices::ForClient(publish->Client());
    services.IsSignedIn = [publish] { return publish->IsSignedIn(); };
    services.Locations = [publish] { return Records(publish->Locations()); };
    services.Equipments = [publish] { return Records(publish->Equipments()); };
    services.Projects = [publish] { return Records(publish->Projects()); };
    services.Labels = [publish] { return publish->Labels(); };
    // A record created from the Upload tab joins the account's list at once (until the lists are next loaded).
    services.AddLocation = [publish](const Location& location) { publish->Locations().Append(location); };
    services.AddEquipment = [publish](const Equipment& equipment) { publish->Equipments().Append(equipment); };
    if (m_services.AdjustBatch)
        m_services.AdjustBatch(services);
    m_batch = new BatchViewModel(std::move(services), *m_settings, this);
    m_batch->ConfirmCreate = [this](const QString& title, const QString& message, std::function<void()> action) {
        RequestConfirm(title, message, std::move(action), QStringLiteral("Create"), false);
    };
    // The account's lists were loaded or emptied: new project choices, and every row matched again.
    connect(publish, &PublishViewModel::ListsChanged, m_batch,
            [batch = m_batch] { UiFailures::Guard([batch] { batch->OnListsChanged(); }); });
}

void MainViewModel::RebuildBatch() {
    // A copy of its own: the tab's list must not follow later changes of the frame table.
    m_batch->SetFrames(SessionLights());
    m_batch->Rebuild();
}

} // namespace vantorel
