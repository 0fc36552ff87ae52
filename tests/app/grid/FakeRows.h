/*
 * Serves a flat list of QObject rows through one role, and lets a test replace, append or change
 * them with the matching model signals. Make builds each row and keeps it in an owning list, while
 * a second list of plain pointers holds the current order that rowCount, data and At read.
 */
#pragma once

// A list model of plain QObject rows with dynamic properties, standing in for the frame and session lists
// (a "row" role with the row object, as the view models give).
#include <QAbstractListModel>
#include <QObject>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace vantorel::test {

class FakeRows : public QAbstractListModel {
public:
    QObject* Make(const QVariantMap& members)
    {
        auto row = std::make_unique<QObject>();
        for (auto it = members.begin(); it != members.end(); ++it) {
            // A name the class does not declare becomes a dynamic property.
            row->setProperty(it.key().toLatin1().constData(), it.value());
        }
        m_owned.push_back(std::move(row));
        return m_owned.back().get();
    }
    void Reset(const std::vector<QVariantMap>& rows)
    {
        beginResetModel();
        // Only the pointers go: replaced rows stay alive in m_owned, so a view still holding one
        // does not dangle.
        m_rows.clear();
        for (const auto& r : rows) {
            m_rows.push_back(Make(r));
        }
        endResetModel();
    }
    void Append(const std::vector<QVariantMap>& rows)
    {
        // An empty batch would announce a last row before the first, which beginInsertRows does
        // not allow.
        if (rows.empty()) {
            return;
        }
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size() - 1));
        for (const auto& r : rows) {
            m_rows.push_back(Make(r));
        }
        endInsertRows();
    }
    void Change(int row, const char* member, const QVariant& value)
    {
        // The row must exist; nothing checks it.
        m_rows[row]->setProperty(member, value);
        emit dataChanged(index(row), index(row));
    }
    QObject* At(int row) const { return m_rows[row]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || role != Qt::UserRole + 1) {
            return {};
        }
        return QVariant::fromValue(m_rows[index.row()]);
    }
    QHash<int, QByteArray> roleNames() const override { return {{Qt::UserRole + 1, "row"}}; }

private:
    std::vector<std::unique_ptr<QObject>> m_owned;
    std::vector<QObject*> m_rows;
};

} // namespace vantorel::test
