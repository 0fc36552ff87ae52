#pragma once

#include "common/DateTime.h"
#include "state/AppSettings.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <vector>

namespace vantorel {

// One entry of the recent-folders flyout. Its texts are computed on each read from the remembered scan it shows;
// it never changes, so it raises no notices.
class RecentFolderItem : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Recent folders are listed by the main view model")
    Q_PROPERTY(QStringList folders READ Folders CONSTANT)
    Q_PROPERTY(QString title READ Title CONSTANT)
    Q_PROPERTY(QString location READ Location CONSTANT)
    Q_PROPERTY(QString detail READ Detail CONSTANT)
    Q_PROPERTY(QString tip READ Tip CONSTANT)
public:
    // `localNow` gives the local time the age of the scan is measured against.
    RecentFolderItem(RecentFolder folder, std::function<DateTime()> localNow, QObject* parent = nullptr);

    const RecentFolder& Folder() const noexcept { return m_folder; }
    QStringList Folders() const;
    QString Title() const;
    QString Location() const;
    QString Detail() const;
    QString Tip() const;

    // A folder's short name: the leaf, or "parent / leaf" for a short leaf under a differently named parent.
    static QString Name(const QString& path);
    // How long ago `scanned` was, seen at `now` (both local times).
    static QString Ago(const DateTime& scanned, const DateTime& now);

private:
    RecentFolder m_folder;
    std::function<DateTime()> m_localNow;
};

// The flyout's list: a `item` role with the RecentFolderItem and one role per text. Replaced as a whole by a
// refresh; single entries are removed.
class RecentFolderListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The recent folders belong to the main view model")
    Q_PROPERTY(int count READ Count NOTIFY countChanged)
public:
    enum Role { ItemRole = Qt::UserRole + 1, TitleRole, LocationRole, DetailRole, TipRole };

    explicit RecentFolderListModel(QObject* parent = nullptr);

    int Count() const { return static_cast<int>(m_items.size()); }
    const std::vector<RecentFolderItem*>& Items() const { return m_items; }
    void Reset(std::vector<RecentFolderItem*> items); // takes ownership
    // Removes (and deletes later) the item; false when it is not in the list.
    bool Remove(RecentFolderItem* item);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    std::vector<RecentFolderItem*> m_items;
};

} // namespace vantorel
