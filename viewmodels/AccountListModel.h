#pragma once

#include "sessions/ServiceRecords.h"

#include <QAbstractListModel>
#include <QMetaType>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace vantorel {

// One of the account's lists (locations, equipment or projects) as a list model. The `display` role is the
// record's text form, the `record` role the record itself: a std::shared_ptr<const T> that the upload tab
// compares by identity. The model is made once and never replaced; every refill is one model reset.
class AccountListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The account's lists belong to the account view model")
    Q_PROPERTY(int count READ Count NOTIFY countChanged)
public:
    enum Role { RecordRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    virtual int Count() const = 0;
    // The text form of the record at `row` (the pickers' label); empty outside the list.
    Q_INVOKABLE virtual QString textAt(int row) const = 0;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

protected:
    virtual QVariant RecordAt(int row) const = 0;
};

// The text forms the pickers show: a location by its name, an equipment by its display name, a project by its
// name followed by " (shared)" for a collaboration.
inline QString RecordText(const Location& record) {
    return record.ToString();
}
inline QString RecordText(const Equipment& record) {
    return record.ToString();
}
inline QString RecordText(const Project& record) {
    return record.ToString();
}

template <class T> class RecordListModel final : public AccountListModel {
public:
    using Pointer = std::shared_ptr<const T>;

    using AccountListModel::AccountListModel;

    int Count() const override { return static_cast<int>(m_items.size()); }
    QString textAt(int row) const override {
        return row >= 0 && row < Count() ? RecordText(*m_items[static_cast<std::size_t>(row)]) : QString();
    }
    const std::vector<Pointer>& Items() const noexcept { return m_items; }

    // Replaces the whole list with `records`, in their order (one reset, also when both are empty).
    void Reset(const QList<T>& records) {
        std::vector<Pointer> items;
        items.reserve(static_cast<std::size_t>(records.size()));
        for (const T& record : records)
            items.push_back(std::make_shared<const T>(record));
        const int before = Count();
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
        if (before != Count())
            emit countChanged();
    }
    void Clear() { Reset({}); }
    // Adds one record at the end (a record just created on the service).
    void Append(const T& record) {
        const int at = Count();
        beginInsertRows(QModelIndex(), at, at);
        m_items.push_back(std::make_shared<const T>(record));
        endInsertRows();
        emit countChanged();
    }

protected:
    QVariant RecordAt(int row) const override { return QVariant::fromValue(m_items[static_cast<std::size_t>(row)]); }

private:
    std::vector<Pointer> m_items;
};

using LocationListModel = RecordListModel<Location>;
using EquipmentListModel = RecordListModel<Equipment>;
using ProjectListModel = RecordListModel<Project>;

} // namespace vantorel

Q_DECLARE_METATYPE(std::shared_ptr<const vantorel::Location>)
Q_DECLARE_METATYPE(std::shared_ptr<const vantorel::Equipment>)
Q_DECLARE_METATYPE(std::shared_ptr<const vantorel::Project>)
