// Creating a row's missing location or equipment on the service: a row without a location opens the
// new-location dialog; a row whose rig has no equipment record asks for confirmation and then creates it from
// the frames' header values.
#include "viewmodels/BatchViewModel.h"

#include "viewmodels/DisplayFormat.h"
#include "viewmodels/UiFailures.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace vantorel {

namespace {

const QString NotSignedIn = QStringLiteral("Sign in to Vantorel first.");

// What the confirmation says about an equipment record: its name, telescope, camera, focal length and pixel
// size, the numbers in the user's culture.
QString EquipmentLine(const CreateEquipmentRequest& proposed) {
    return QStringLiteral("Equipment \"") + proposed.Name.value_or(QString()) + QStringLiteral("\": ") +
           proposed.Telescope + QStringLiteral(", ") + proposed.Camera + QStringLiteral(", ") +
           DisplayFormat::Decimals(proposed.TelescopeFocalLength, 0) + QStringLiteral(" mm, ") +
           DisplayFormat::Decimals(proposed.PixelSize, 2) + QStringLiteral(" µm pixels");
}

} // namespace

Command* BatchViewModel::CreateRecordsCommand() {
    if (!m_createRecordsCommand)
        m_createRecordsCommand = new ParameterCommand([this](QObject* row) { CreateRecords(SharedRow(row)); }, this);
    return m_createRecordsCommand;
}

BatchGroupRowPtr BatchViewModel::SharedRow(const QObject* row) const {
    if (!row)
        return nullptr;
    for (const auto& held : m_groups->Rows())
        if (held.get() == row)
            return held;
    return nullptr;
}

void BatchViewModel::RefreshRowLists() {
    const QList<Location> locations = m_services.Locations ? m_services.Locations() : QList<Location>();
    const QList<Equipment> equipments = m_services.Equipments ? m_services.Equipments() : QList<Equipment>();
    for (const auto& row : std::vector<BatchGroupRowPtr>(m_groups->Rows()))
        row->SetAvailableRecords(locations, equipments);
}

void BatchViewModel::CreateRecords(const BatchGroupRowPtr& row) {
    if (!row || (row->SelectedLocation() && !row->NeedsEquipmentCreate()))
        return;
    if (!m_services.ApiToken || m_services.ApiToken().isEmpty()) {
        row->SetStatus(NotSignedIn);
        return;
    }
    if (!row->SelectedLocation()) {
        // The dialog names the location and can create the equipment too.
        OpenNewLocation({row});
        return;
    }
    QStringList lines;
    if (row->NeedsEquipmentCreate())
        lines.append(EquipmentLine(row->ProposedEquipment()));
    if (!ConfirmCreate)
        return;
    const QString title = QStringLiteral("Create ") +
                          (lines.size() == 1 ? QStringLiteral("this record") : QStringLiteral("these records")) +
                          QStringLiteral(" in Vantorel?");
    const QString message = lines.join(QLatin1Char('\n')) + QStringLiteral("\n\nFor ") + row->Group()->Target +
                            QStringLiteral(" (") + DisplayFormat::Count(row->FrameCount()) +
                            QStringLiteral(" frames), from their FITS headers.");
    QPointer<BatchViewModel> self(this);
    BatchGroupRowPtr held = row;
    ConfirmCreate(title, message, [self, held] {
        if (self)
            UiFailures::StartDetached(self->CreateRecordsAsync(held));
    });
}

QCoro::Task<void> BatchViewModel::CreateRecordsAsync(BatchGroupRowPtr row) {
    row->SetStatus(QStringLiteral("Creating…"));
    QStringList errors;
    QPointer<BatchViewModel> self(this);
    // Copies of what the awaits need: the view model may be gone when they end.
    const auto createLocation = m_services.CreateLocationAsync;
    const auto createEquipment = m_services.CreateEquipmentAsync;

    if (row->NeedsLocationCreate()) {
        BatchAnswer<Location> answer;
        if (createLocation) {
            CreateLocationRequest proposed = row->ProposedLocation();
            QCoro::Task<BatchAnswer<Location>> creating = createLocation(std::move(proposed));
            answer = co_await std::move(creating);
        }
        if (answer.first) {
            if (self && m_services.AddLocation)
                m_services.AddLocation(*answer.first);
            row->Group()->NeedsLocationCreate = false;
            row->SetSelectedLocation(answer.first);
        } else {
            errors.append(answer.second.value_or(QStringLiteral("location not created")));
        }
    }

    if (row->NeedsEquipmentCreate()) {
        BatchAnswer<Equipment> answer;
        if (createEquipment) {
            CreateEquipmentRequest proposed = row->ProposedEquipment();
            QCoro::Task<BatchAnswer<Equipment>> creating = createEquipment(std::move(proposed));
            answer = co_await std::move(creating);
        }
        if (answer.first) {
            Equipment used = *answer.first;
            if (self) {
                // The service may hand back a record the account already lists: choose that entry.
                const QList<Equipment> known = m_services.Equipments ? m_services.Equipments() : QList<Equipment>();
                const auto same = std::find_if(known.begin(), known.end(),
                                               [&](const Equipment& e) { return e.Id == answer.first->Id; });
                if (same != known.end())
                    used = *same;
                else if (m_services.AddEquipment)
                    m_services.AddEquipment(used);
            }
            row->Group()->NeedsEquipmentCreate = false;
            row->SetSelectedEquipment(used);
        } else {
            errors.append(answer.second.value_or(QStringLiteral("equipment not created")));
        }
    }

    if (self) {
        RefreshRowLists();
        Rematch();
    }
    row->SetStatus(errors.join(QStringLiteral("; ")));
}

} // namespace vantorel
