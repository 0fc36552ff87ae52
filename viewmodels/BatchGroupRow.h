#pragma once

#include "sessions/BatchGroup.h"
#include "sessions/ServiceRecords.h"
#include "viewmodels/Command.h"
#include "viewmodels/ObservableObject.h"
#include "viewmodels/ProjectChoiceModel.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantorel {

class FrameRow;


// One row of the Upload tab's session grid: an upload session together with the user's choices for it (target,
// project, location, equipment, tick) and the texts that say whether it is ready. The row writes the chosen
// target, location and equipment into its session, where the upload reads them.
//
// Records are values; two records are the same choice when their ids and text forms agree. The pickers work by
// index into the row's lists (QML's ComboBox has no record type): the index properties follow the row's records,
// the choose... invokables write back.
//
// Rows are shared (std::shared_ptr with deleteLater) between the grid's model, an upload run and its filing polls,
// so a row may outlive the grid that showed it. UI thread only.
class BatchGroupRow : public ObservableObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows belong to the upload view model")
    Q_PROPERTY(QString targetLabel READ TargetLabel WRITE SetTargetLabel NOTIFY targetLabelChanged)
    Q_PROPERTY(QString groupedTarget READ GroupedTarget NOTIFY groupedTargetChanged)
    Q_PROPERTY(int frameCount READ FrameCount CONSTANT)
    Q_PROPERTY(QString gearLabel READ GearLabel CONSTANT)
    Q_PROPERTY(int rejectedCount READ RejectedCount NOTIFY rejectedCountChanged)
    Q_PROPERTY(bool isIncluded READ IsIncluded WRITE SetIsIncluded NOTIFY isIncludedChanged)
    Q_PROPERTY(QString status READ Status WRITE SetStatus NOTIFY statusChanged)
    Q_PROPERTY(QString displayStatus READ DisplayStatus NOTIFY displayStatusChanged)
    Q_PROPERTY(QString flag READ Flag NOTIFY flagChanged)
    Q_PROPERTY(bool isReady READ IsReady NOTIFY isReadyChanged)
    Q_PROPERTY(QString projectState READ ProjectState NOTIFY projectStateChanged)
    Q_PROPERTY(bool isNewProject READ IsNewProject NOTIFY isNewProjectChanged)
    Q_PROPERTY(bool projectNeedsConfirm READ ProjectNeedsConfirm WRITE SetProjectNeedsConfirm NOTIFY
                   projectNeedsConfirmChanged)
    Q_PROPERTY(QString projectMatchNote READ ProjectMatchNote NOTIFY projectMatchNoteChanged)
    Q_PROPERTY(bool needsLocationCreate READ NeedsLocationCreate NOTIFY needsLocationCreateChanged)
    Q_PROPERTY(bool needsEquipmentCreate READ NeedsEquipmentCreate NOTIFY needsEquipmentCreateChanged)
    Q_PROPERTY(bool canCreate READ CanCreate NOTIFY canCreateChanged)
    Q_PROPERTY(QStringList locationNames READ LocationNames NOTIFY availableRecordsChanged)
    Q_PROPERTY(QStringList equipmentNames READ EquipmentNames NOTIFY availableRecordsChanged)
    Q_PROPERTY(int locationIndex READ LocationIndex NOTIFY selectedLocationChanged)
    Q_PROPERTY(int equipmentIndex READ EquipmentIndex NOTIFY selectedEquipmentChanged)
    Q_PROPERTY(QString locationText READ LocationText NOTIFY selectedLocationChanged)
    Q_PROPERTY(QString equipmentText READ EquipmentText NOTIFY selectedEquipmentChanged)
    Q_PROPERTY(vantorel::ProjectChoiceModel* projectChoices READ AvailableProjects NOTIFY availableProjectsChanged)
    Q_PROPERTY(int projectIndex READ ProjectIndex NOTIFY selectedProjectChanged)
    Q_PROPERTY(vantorel::Command* confirmProjectCommand READ ConfirmProjectCommand CONSTANT)

public:
    static inline const QString CreatedDescription = QStringLiteral("Created from FITS headers by the Vantorel app");

    // No notice is raised and no hook runs while the row is built.
    BatchGroupRow(BatchGroupPtr group, QList<Location> locations, QList<Equipment> equipment,
                  QObject* parent = nullptr);
    ~BatchGroupRow() override;

    // A row held by models, upload runs and polls alike; it is deleted on the event loop once the last holder
    // lets go.
    static std::shared_ptr<BatchGroupRow> Make(BatchGroupPtr group, QList<Location> locations,
                                               QList<Equipment> equipment);

    const BatchGroupPtr& Group() const noexcept { return m_group; }
    const QList<Location>& AvailableLocations() const noexcept { return m_locations; }
    const QList<Equipment>& AvailableEquipment() const noexcept { return m_equipment; }
    ProjectChoiceModel* AvailableProjects() const noexcept { return m_projects; }
    // Replaces the pickers' choices with the account's current lists (after a sign-in, a sign-out or a reload);
    // the chosen records stay as they are.
    void SetAvailableRecords(QList<Location> locations, QList<Equipment> equipment);
    // Points the project picker at the shared choices (the row's own empty list when null).
    void SetAvailableProjects(ProjectChoiceModel* choices);

    const QString& GroupedTarget() const noexcept { return m_groupedTarget; }
    void SetGroupedTarget(const QString& value);
    const QString& ProjectMatchNote() const noexcept { return m_projectMatchNote; }
    void SetProjectMatchNote(const QString& value);

    // Hooks set by the upload view model.
    std::function<void(const QString& groupedTarget, const QString& newTarget)> TargetCorrected;
    std::function<void()> Changed;
    std::function<void(BatchGroupRow* row)> EquipmentPicked;

    // Set by a filing poll that ended with frames the service could not file; cleared when the row's next upload
    // starts. Announces nothing.
    bool FilingFailed = false;

    QString TargetLabel() const { return m_group->Target; }
    void SetTargetLabel(const QString& value);
    int FrameCount() const noexcept { return static_cast<int>(m_group->Frames.size()); }
    QString GearLabel() const;
    int RejectedCount() const;

    bool IsIncluded() const noexcept { return m_isIncluded; }
    void SetIsIncluded(bool value);
    const QString& Status() const noexcept { return m_status; }
    void SetStatus(const QString& value);
    bool ProjectNeedsConfirm() const noexcept { return m_projectNeedsConfirm; }
    void SetProjectNeedsConfirm(bool value);

    const std::optional<Location>& SelectedLocation() const noexcept { return m_selectedLocation; }
    void SetSelectedLocation(const std::optional<Location>& value);
    const std::optional<Equipment>& SelectedEquipment() const noexcept { return m_selectedEquipment; }
    void SetSelectedEquipment(const std::optional<Equipment>& value);
    // None when there are no project choices; else the first real project named exactly as the target; else the
    // "+ New project" placeholder.
    std::optional<Project> SelectedProject() const;
    void SetSelectedProject(const std::optional<Project>& project);

    bool IsNewProject() const;
    QString ProjectState() const;
    QString Flag() const;
    bool IsReady() const { return Flag().isEmpty(); }
    QString DisplayStatus() const;
    bool NeedsLocationCreate() const { return m_group->NeedsLocationCreate && !m_selectedLocation; }
    bool NeedsEquipmentCreate() const { return m_group->NeedsEquipmentCreate && !m_selectedEquipment; }
    bool CanCreate() const { return !m_selectedLocation || NeedsEquipmentCreate(); }

    QStringList LocationNames() const;
    QStringList EquipmentNames() const;
    int LocationIndex() const;
    int EquipmentIndex() const;
    QString LocationText() const;
    QString EquipmentText() const;
    int ProjectIndex() const;
    // The pickers' write-back: an index into the row's lists (-1 or out of range chooses nothing / ignores).
    Q_INVOKABLE void chooseLocation(int index);
    Q_INVOKABLE void chooseEquipment(int index);
    Q_INVOKABLE void chooseProject(int index);

    // The frames of the session, held so that they live as long as the row (an upload run or a filing poll may
    // keep the row after the scan that made it was cleared).
    const std::vector<std::shared_ptr<FrameRow>>& FrameHolds() const noexcept { return m_frameHolds; }
    void SetFrameHolds(std::vector<std::shared_ptr<FrameRow>> frames) { m_frameHolds = std::move(frames); }

    Command* ConfirmProjectCommand();
    void ConfirmProject();
    void NotifyProjectChanged();
    // Announces TargetLabel after the session's target was changed from outside (a project match).
    void NotifyTargetChanged();
    void NotifyFlagChanged();
    void RefreshVerdicts();

    CreateLocationRequest ProposedLocation() const;
    CreateEquipmentRequest ProposedEquipment() const;

    // Two records are the same choice when both are absent, or both present with the same id and text form.
    static bool SameRecord(const std::optional<Location>& a, const std::optional<Location>& b);
    static bool SameRecord(const std::optional<Equipment>& a, const std::optional<Equipment>& b);

signals:
    void targetLabelChanged();
    void groupedTargetChanged();
    void rejectedCountChanged();
    void isIncludedChanged();
    void statusChanged();
    void displayStatusChanged();
    void flagChanged();
    void isReadyChanged();
    void projectStateChanged();
    void isNewProjectChanged();
    void projectNeedsConfirmChanged();
    void projectMatchNoteChanged();
    void needsLocationCreateChanged();
    void needsEquipmentCreateChanged();
    void canCreateChanged();
    void selectedLocationChanged();
    void selectedEquipmentChanged();
    void selectedProjectChanged();
    void availableProjectsChanged();
    void availableRecordsChanged();

private:
    void CallChanged();

    BatchGroupPtr m_group;
    QList<Location> m_locations;
    QList<Equipment> m_equipment;
    ProjectChoiceModel* m_ownProjects = nullptr; // the empty list a row starts with
    QPointer<ProjectChoiceModel> m_projects;
    QString m_groupedTarget;
    QString m_projectMatchNote;
    QString m_status;
    std::optional<Location> m_selectedLocation;
    std::optional<Equipment> m_selectedEquipment;
    bool m_projectNeedsConfirm = false;
    bool m_isIncluded = true;
    Command* m_confirmProjectCommand = nullptr;
    std::vector<std::shared_ptr<FrameRow>> m_frameHolds;
};

using BatchGroupRowPtr = std::shared_ptr<BatchGroupRow>;

} // namespace vantorel
