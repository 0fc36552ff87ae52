/*
 * Combines one upload session with the user's choices for it and derives the grid's texts from
 * both. A setter drops a value that changes nothing, stores the new one in the row or its session,
 * then announces the properties computed from it; changes that affect readiness also run the
 * Changed hook. The chosen project is not stored: it is looked up by the session's target name, so
 * picking a project means renaming the target. Flag gives the first open problem, an empty Flag
 * means ready, and DisplayStatus builds on it.
 */
#include "viewmodels/BatchGroupRow.h"

#include "common/Numeric.h"
#include "sessions/FrameRow.h"
#include "viewmodels/Command.h"
#include "viewmodels/ProjectChoiceModel.h"

namespace vantorel {
BatchGroupRow::BatchGroupRow(BatchGroupPtr group, QList<Location> locations, QList<Equipment> equipment,
                             QObject* parent)
    : ObservableObject(parent), m_group(std::move(group)), m_locations(std::move(locations)),
      m_equipment(std::move(equipment)) {
    Q_ASSERT(m_group);
    m_ownProjects = new ProjectChoiceModel(this);
    m_projects = m_ownProjects;
    m_groupedTarget = m_group->Target;
    m_isIncluded = !m_group->ExcludedByDefault;
    m_selectedLocation = m_group->Location;
    m_selectedEquipment = m_group->Equipment;
}

BatchGroupRow::~BatchGroupRow() = default;

std::shared_ptr<BatchGroupRow> BatchGroupRow::Make(BatchGroupPtr group, QList<Location> locations,
                                                   QList<Equipment> equipment) {
    // The deleter defers destruction to the event loop, so a holder may drop the last reference
    // while one of the row's own signals or hooks is still on the call stack.
    return std::shared_ptr<BatchGroupRow>(
        new BatchGroupRow(std::move(group), std::move(locations), std::move(equipment)),
        [](BatchGroupRow* row) { row->deleteLater(); });
}

bool BatchGroupRow::SameRecord(const std::optional<Location>& a, const std::optional<Location>& b) {
    if (!a || !b)
        return !a && !b;
    // The id alone is not enough: a record with id 7 renamed from "Garden" to "Roof" counts as a
    // different choice, so setting it again passes the setters' early return and refreshes the
    // shown text.
    return a->Id == b->Id && a->ToString() == b->ToString();
}

bool BatchGroupRow::SameRecord(const std::optional<Equipment>& a, const std::optional<Equipment>& b) {
    if (!a || !b)
        return !a && !b;
    return a->Id == b->Id && a->ToString() == b->ToString();
}

void BatchGroupRow::SetAvailableRecords(QList<Location> locations, QList<Equipment> equipment) {
    m_locations = std::move(locations);
    m_equipment = std::move(equipment);
    emit availableRecordsChanged();
    // The pickers' positions of the chosen records moved with the lists; the choices themselves did not change,
    // so only the signals the positions follow are raised.
    emit selectedLocationChanged();
    emit selectedEquipmentChanged();
}

void BatchGroupRow::SetAvailableProjects(ProjectChoiceModel* choices) {
    ProjectChoiceModel* next = choices ? choices : m_ownProjects;
    if (m_projects == next)
        return;
    // Without this the former list would go on triggering notices here, and switching back to it
    // later would connect the row twice. The pointer is a QPointer, so it is null if that list has
    // already been destroyed.
    if (m_projects)
        disconnect(m_projects, nullptr, this, nullptr);
    m_projects = next;
    // Choices that change under the row (signing in or out, a reload) change what the row shows as its project.
    connect(next, &ProjectChoiceModel::namesChanged, this, [this] {
        Announce(&BatchGroupRow::selectedProjectChanged, "SelectedProject");
        Announce(&BatchGroupRow::projectStateChanged, "ProjectState");
        Announce(&BatchGroupRow::isNewProjectChanged, "IsNewProject");
        Announce(&BatchGroupRow::displayStatusChanged, "DisplayStatus");
    });
    Announce(&BatchGroupRow::availableProjectsChanged, "AvailableProjects");
}

void BatchGroupRow::SetGroupedTarget(const QString& value) {
    SetProperty(m_groupedTarget, value, &BatchGroupRow::groupedTargetChanged, "GroupedTarget");
}

void BatchGroupRow::SetProjectMatchNote(const QString& value) {
    SetProperty(m_projectMatchNote, value, &BatchGroupRow::projectMatchNoteChanged, "ProjectMatchNote");
}

QString BatchGroupRow::GearLabel() const {
    if (m_group->Signature.Known() || m_group->MixedGear)
        return m_group->GearLabel();
    return QStringLiteral("unknown gear");
}

// Counted afresh on each read, so a changed verdict shows only after RefreshVerdicts announces it.
// Null frames are skipped.
int BatchGroupRow::RejectedCount() const {
    int count = 0;
    for (const FrameRow* frame : m_group->Frames)
        if (frame && frame->Result().Verdict == "bad")
            ++count;
    return count;
}

void BatchGroupRow::SetTargetLabel(const QString& value) {
    const QString target = value.trimmed();
    // Compared after trimming: with the target "M 31", entering " M 31 " or only blanks changes
    // nothing and runs no hook.
    if (target.isEmpty() || target == m_group->Target)
        return;
    // The correction is keyed by the grouping's name, not by the previous target: a row grouped as
    // "M31" and renamed to "M 31", then to "Andromeda", reports ("M31", "Andromeda") the second
    // time. The hook runs before the session is changed, so it still finds the old target there.
    if (TargetCorrected)
        TargetCorrected(m_groupedTarget, target);
    m_group->Target = target;
    // A name set here settles a pending project match. The mark is cleared before
    // NotifyProjectChanged, so that listeners reading Flag or ProjectState see the settled state.
    SetProjectNeedsConfirm(false);
    Announce(&BatchGroupRow::targetLabelChanged, "TargetLabel");
    NotifyProjectChanged();
}

void BatchGroupRow::SetIsIncluded(bool value) {
    if (m_isIncluded == value)
        return;
    m_isIncluded = value;
    // The hook runs before the property's own notice but after the member is set, so it already
    // reads the new tick.
    CallChanged();
    Announce(&BatchGroupRow::isIncludedChanged, "IsIncluded");
}

void BatchGroupRow::SetStatus(const QString& value) {
    if (m_status == value)
        return;
    m_status = value;
    // DisplayStatus shows this text ahead of everything else while it is not empty; setting it to
    // empty brings the flag or ready text back.
    Announce(&BatchGroupRow::displayStatusChanged, "DisplayStatus");
    Announce(&BatchGroupRow::statusChanged, "Status");
}

void BatchGroupRow::SetProjectNeedsConfirm(bool value) {
    // Announces this property alone. Flag, IsReady and DisplayStatus depend on it too, so the
    // methods here that clear the mark call NotifyProjectChanged afterwards.
    SetProperty(m_projectNeedsConfirm, value, &BatchGroupRow::projectNeedsConfirmChanged, "ProjectNeedsConfirm");
}

void BatchGroupRow::SetSelectedLocation(const std::optional<Location>& value) {
    if (SameRecord(m_selectedLocation, value))
        return;
    m_selectedLocation = value;
    // The session gets the value before any notice goes out, since listeners and the Changed hook
    // may read either copy.
    m_group->Location = value;
    Announce(&BatchGroupRow::needsLocationCreateChanged, "NeedsLocationCreate");
    NotifyFlagChanged();
    Announce(&BatchGroupRow::selectedLocationChanged, "SelectedLocation");
}

void BatchGroupRow::SetSelectedEquipment(const std::optional<Equipment>& value) {
    if (SameRecord(m_selectedEquipment, value))
        return;
    m_selectedEquipment = value;
    m_group->Equipment = value;
    // Changing the equipment by hand answers the auto-match question. This has to precede
    // NotifyFlagChanged, or Flag would still be read as asking for confirmation.
    m_group->NeedsConfirmation = false;
    Announce(&BatchGroupRow::needsEquipmentCreateChanged, "NeedsEquipmentCreate");
    NotifyFlagChanged();
    // Runs for a picked record, not when the choice is cleared. Row and session already agree at
    // this point, but selectedEquipmentChanged has not been raised yet.
    if (value && EquipmentPicked)
        EquipmentPicked(this);
    Announce(&BatchGroupRow::selectedEquipmentChanged, "SelectedEquipment");
}

std::optional<Project> BatchGroupRow::SelectedProject() const {
    if (!m_projects || m_projects->IsEmpty())
        return std::nullopt;
    for (const Project& project : m_projects->Items())
        if (project.Id != 0 && project.Name == m_group->Target)
            return project;
    return Project::NewProject();
}

void BatchGroupRow::SetSelectedProject(const std::optional<Project>& project) {
    // No project is not a choice and is ignored; going back to a new project takes the placeholder
    // with id 0.
    if (!project)
        return;
    SetProjectNeedsConfirm(false);
    if (project->Id == 0) {
        // Back to the grouping's own name, which is remembered as the correction.
        if (m_group->Target != m_groupedTarget)
            SetTargetLabel(m_groupedTarget);
    } else {
        SetTargetLabel(project->Name);
    }
    // SetTargetLabel returns early when the name stays the same, for example when the user picks
    // the project that was already matched. The cleared confirmation mark still has to be
    // announced then.
    NotifyProjectChanged();
}

bool BatchGroupRow::IsNewProject() const {
    // False also when there are no project choices, because SelectedProject is then empty: the row
    // is neither new nor existing.
    const auto project = SelectedProject();
    return project && project->Id == 0;
}

QString BatchGroupRow::ProjectState() const {
    // Says nothing while a match awaits confirmation, since the project shown may not be the one
    // the user wants.
    if (!m_projects || m_projects->IsEmpty() || m_projectNeedsConfirm)
        return {};
    const auto project = SelectedProject();
    if (!project || project->Id == 0)
        return QStringLiteral("new project");
    // Belonging to a mosaic takes precedence over shared or existing. Ids absent from the choices
    // are passed over: with MosaicIds 40 and 52 and only 52 listed, as "Veil", the result is
    // "panel of Veil".
    for (const std::int64_t mosaicId : project->MosaicIds) {
        const int index = m_projects->IndexOfId(mosaicId);
        if (index >= 0)
            return QStringLiteral("panel of ") + m_projects->Items()[index].Name;
    }
    return project->Collaboration ? QStringLiteral("shared project") : QStringLiteral("existing project");
}

// The order decides what the user is asked first, as one problem is shown at a time: a row lacking
// both records asks for equipment, and for a location once equipment is picked. IsReady tests this
// text for emptiness, so any new text returned here also makes the row not ready.
QString BatchGroupRow::Flag() const {
    if (m_group->MixedGear)
        return QStringLiteral("mixed gear - pick one equipment record");
    if (!m_selectedEquipment)
        return m_group->NeedsEquipmentCreate ? QStringLiteral("no matching equipment - pick or create one")
                                             : QStringLiteral("no equipment assigned");
    if (!m_selectedLocation)
        return m_group->NeedsLocationCreate ? QStringLiteral("no matching location - pick or create one")
                                            : QStringLiteral("no location assigned");
    if (m_group->NeedsConfirmation)
        return QStringLiteral("auto-matched - please confirm");
    if (m_projectNeedsConfirm)
        return QStringLiteral("project ") + m_projectMatchNote + QStringLiteral(" with ✓");
    return {};
}

QString BatchGroupRow::DisplayStatus() const {
    if (!m_status.isEmpty())
        return m_status;
    QString flag = Flag();
    if (!flag.isEmpty())
        return flag;
    if (m_group->ExcludedByDefault) {
        // One frame gives "only 1 frame", three give "only 3 frames".
        const int n = FrameCount();
        return QStringLiteral("ready - only ") + QString::number(n) + QStringLiteral(" frame") +
               (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(", so unticked by default");
    }
    // Handled before ProjectState so that the text can name the project to be created. What
    // remains below is an existing, shared or panel project, or an empty state when there are no
    // choices, which ends as plain "ready".
    if (IsNewProject())
        return QStringLiteral("ready - creates a new project \"") + m_group->Target + QStringLiteral("\"");
    const QString state = ProjectState();
    if (!state.isEmpty())
        return QStringLiteral("ready - into ") + state;
    return QStringLiteral("ready");
}

QStringList BatchGroupRow::LocationNames() const {
    QStringList names;
    names.reserve(m_locations.size());
    for (const Location& location : m_locations)
        names.append(location.ToString());
    return names;
}

QStringList BatchGroupRow::EquipmentNames() const {
    QStringList names;
    names.reserve(m_equipment.size());
    for (const Equipment& equipment : m_equipment)
        names.append(equipment.ToString());
    return names;
}

int BatchGroupRow::LocationIndex() const {
    for (qsizetype i = 0; i < m_locations.size(); ++i)
        if (SameRecord(m_locations[i], m_selectedLocation))
            return static_cast<int>(i);
    return -1;
}

int BatchGroupRow::EquipmentIndex() const {
    for (qsizetype i = 0; i < m_equipment.size(); ++i)
        if (SameRecord(m_equipment[i], m_selectedEquipment))
            return static_cast<int>(i);
    return -1;
}

QString BatchGroupRow::LocationText() const {
    return m_selectedLocation ? m_selectedLocation->ToString() : QString();
}

QString BatchGroupRow::EquipmentText() const {
    return m_selectedEquipment ? m_selectedEquipment->ToString() : QString();
}

int BatchGroupRow::ProjectIndex() const {
    if (!m_projects || m_projects->IsEmpty())
        return -1;
    const auto& items = m_projects->Items();
    // Position 0 is taken as the placeholder and doubles as the answer when no name matches: with
    // the placeholder, "M 31" and "M 42" listed, the target "M 42" gives 2 and "NGC 7000" gives 0.
    for (qsizetype i = 1; i < items.size(); ++i)
        if (items[i].Id != 0 && items[i].Name == m_group->Target)
            return static_cast<int>(i);
    return 0;
}

void BatchGroupRow::chooseLocation(int index) {
    if (index >= 0 && index < m_locations.size())
        SetSelectedLocation(m_locations[index]);
}

void BatchGroupRow::chooseEquipment(int index) {
    if (index >= 0 && index < m_equipment.size())
        SetSelectedEquipment(m_equipment[index]);
}

void BatchGroupRow::chooseProject(int index) {
    if (m_projects && index >= 0 && index < m_projects->Count())
        SetSelectedProject(m_projects->Items()[index]);
}

Command* BatchGroupRow::ConfirmProjectCommand() {
    // Created on first request and owned by the row; later calls return the same object, as the
    // CONSTANT property promises.
    if (!m_confirmProjectCommand)
        m_confirmProjectCommand = new RelayCommand([this] { ConfirmProject(); }, {}, this);
    return m_confirmProjectCommand;
}

void BatchGroupRow::ConfirmProject() {
    SetProjectNeedsConfirm(false);
    // Runs even when the target equals the grouping's name, unlike in SetTargetLabel: accepting a
    // match is reported although no name was changed.
    if (TargetCorrected)
        TargetCorrected(m_groupedTarget, m_group->Target);
    NotifyProjectChanged();
}

void BatchGroupRow::NotifyProjectChanged() {
    Announce(&BatchGroupRow::selectedProjectChanged, "SelectedProject");
    Announce(&BatchGroupRow::projectStateChanged, "ProjectState");
    Announce(&BatchGroupRow::isNewProjectChanged, "IsNewProject");
    Announce(&BatchGroupRow::displayStatusChanged, "DisplayStatus");
    // The flag depends on the confirmation mark, so it is announced along with the project; this
    // also runs the Changed hook.
    NotifyFlagChanged();
}

void BatchGroupRow::NotifyTargetChanged() {
    Announce(&BatchGroupRow::targetLabelChanged, "TargetLabel");
}

void BatchGroupRow::NotifyFlagChanged() {
    Announce(&BatchGroupRow::flagChanged, "Flag");
    Announce(&BatchGroupRow::isReadyChanged, "IsReady");
    Announce(&BatchGroupRow::displayStatusChanged, "DisplayStatus");
    Announce(&BatchGroupRow::canCreateChanged, "CanCreate");
    // The hook comes last, after the notices. A hook that called back into this method
    // unconditionally would recurse without end.
    CallChanged();
}

void BatchGroupRow::RefreshVerdicts() {
    // Announces what NotifyFlagChanged does plus the rejected count, but leaves out the Changed
    // hook, so a refresh of verdicts does not count as a change by the user.
    Announce(&BatchGroupRow::rejectedCountChanged, "RejectedCount");
    Announce(&BatchGroupRow::flagChanged, "Flag");
    Announce(&BatchGroupRow::isReadyChanged, "IsReady");
    Announce(&BatchGroupRow::displayStatusChanged, "DisplayStatus");
    Announce(&BatchGroupRow::canCreateChanged, "CanCreate");
}

void BatchGroupRow::CallChanged() {
    if (Changed)
        Changed();
}

CreateLocationRequest BatchGroupRow::ProposedLocation() const {
    // Filled from the session's own values, not from a picked record; this only builds the request
    // and sends nothing.
    CreateLocationRequest request;
    request.Name = m_group->LocationNameOrCoords();
    request.Description = CreatedDescription;
    request.Latitude = m_group->Latitude;
    request.Longitude = m_group->Longitude;
    request.Altitude = m_group->Elevation;
    return request;
}

CreateEquipmentRequest BatchGroupRow::ProposedEquipment() const {
    const GearSignature& signature = m_group->Signature;
    CreateEquipmentRequest request;
    request.Name = signature.Describe();
    request.Telescope = signature.Telescope.trimmed();
    request.Camera = signature.Camera.trimmed();
    request.TelescopeFocalLength = signature.FocalLength;
    request.PixelSize = signature.PixelSize;
    const QList<double> widths = signature.SensorWidths();
    if (!widths.isEmpty())
        request.SensorWidth = RoundHalfEven(widths.first(), 2);
    return request;
}

} // namespace vantorel
