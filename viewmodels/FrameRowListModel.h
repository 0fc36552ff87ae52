#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace vantorel {

class FrameRow;

// The frame table as a list model: a `row` role with the FrameRow itself (owned by C++) and one role per shown
// member. A row's own change notices become dataChanged on the roles they touch. Rows are shared: the session
// table and later the upload keep them beyond a clear.
class FrameRowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The frame table belongs to the main view model")
    Q_PROPERTY(int count READ Count NOTIFY countChanged)
public:
    enum Role {
        RowRole = Qt::UserRole + 1,
        NameRole,
        FolderRole,
        TargetNameRole,
        FilterRole,
        CameraRole,
        ExposureTextRole,
        TakenRole,
        StatusRole,
        StatusBrushRole,
        NinaMarkRole,
        StarsRole,
        HfrRole,
        FwhmRole,
        GuidingRmsRole,
        IsSyncedRole,
        IsLeftOutRole,
    };

    explicit FrameRowListModel(QObject* parent = nullptr);

    int Count() const { return static_cast<int>(m_rows.size()); }
    const std::vector<std::shared_ptr<FrameRow>>& Items() const { return m_rows; }

    // Replaces every row (one reset).
    void Reset(std::vector<std::shared_ptr<FrameRow>> rows);
    // Adds rows at the end (one insert).
    void Append(std::vector<std::shared_ptr<FrameRow>> rows);
    // Removes one row when it is shown; returns whether it was.
    bool Remove(const FrameRow* row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The roles a row's notice under `name` changes (empty for a member the table does not show).
    static QList<int> RolesOf(const QString& name);

signals:
    void countChanged();

private:
    void Watch(const std::shared_ptr<FrameRow>& row);
    void Unwatch(const std::shared_ptr<FrameRow>& row);
    void Reindex();
    void OnRowChanged(const FrameRow* row, const QString& name);

    std::vector<std::shared_ptr<FrameRow>> m_rows;
    std::unordered_map<const FrameRow*, int> m_index;
};

} // namespace vantorel
