#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace vantorel {

class SessionRow;

// The session table as a list model: a `row` role with a copy of the SessionRow and one role per shown member.
// The table is only ever replaced as a whole (a reset).
class SessionRowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The session table belongs to the main view model")
    Q_PROPERTY(int count READ Count NOTIFY countChanged)
public:
    enum Role {
        RowRole = Qt::UserRole + 1,
        NightTextRole,
        TargetRole,
        FilterRole,
        FrameCountRole,
        ExposureTextRole,
        IntegrationSecondsRole,
        IntegrationTextRole,
        NinaTextRole,
        MedianGuidingRole,
        MedianFwhmRole,
        MedianHfrRole,
        CameraRole,
        FolderRole,
        StatusRole,
    };

    explicit SessionRowListModel(QObject* parent = nullptr);

    int Count() const { return static_cast<int>(m_rows.size()); }
    const std::vector<std::shared_ptr<SessionRow>>& Items() const { return m_rows; }
    void Reset(std::vector<std::shared_ptr<SessionRow>> rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<std::shared_ptr<SessionRow>> m_rows;
};

} // namespace vantorel
