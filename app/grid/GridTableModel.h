#pragma once

#include "app/grid/GridColumn.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace vantorel {

// The column adapter: turns a list model whose rows carry their row object (under a role named "row") into a
// table with one column per declared column, in the user's column order. Each cell gives its text, its sort
// key, its text colour and its tooltip; the header gives each column's text, width and sortable flag.
// Widths and order live here only; they start from the declaration on every run.
class GridTableModel : public QAbstractTableModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel* source READ Source WRITE SetSource NOTIFY sourceChanged)
    Q_PROPERTY(QString columnSet READ ColumnSet WRITE SetColumnSet NOTIFY columnSetChanged)
    Q_PROPERTY(bool firstColumnFixed READ FirstColumnFixed WRITE SetFirstColumnFixed NOTIFY firstColumnFixedChanged)
    Q_PROPERTY(int layoutRevision READ LayoutRevision NOTIFY layoutRevisionChanged)
    Q_PROPERTY(int columns READ Columns NOTIFY columnsChanged)

public:
    enum Role {
        SortKeyRole = Qt::UserRole + 100,
        TextColourRole,
        RowObjectRole,
        ShowsToolTipRole,
    };
    Q_ENUM(Role)

    explicit GridTableModel(QObject* parent = nullptr);

    QAbstractItemModel* Source() const { return m_source; }
    void SetSource(QAbstractItemModel* source);
    // "sessions", "frames" or "batch" picks a declared column set; SetColumns takes any.
    QString ColumnSet() const { return m_columnSet; }
    void SetColumnSet(const QString& name);
    void SetColumns(QList<GridColumn> columns);
    // While set, the first declared column stays first: it can be neither moved nor displaced.
    bool FirstColumnFixed() const { return m_firstColumnFixed; }
    void SetFirstColumnFixed(bool value);
    // Bumped whenever widths or order change, so that views know to lay out again.
    int LayoutRevision() const { return m_layoutRevision; }
    // The number of columns; changes only when the column set does (not on moves or resizes).
    int Columns() const { return int(m_columns.size()); }

    Q_INVOKABLE double columnWidth(int column) const;
    Q_INVOKABLE void setColumnWidth(int column, double width);
    Q_INVOKABLE QString headerText(int column) const;
    Q_INVOKABLE bool isSortable(int column) const;
    // Moves the column shown at `from` to position `to`; false when refused (out of range, or the fixed first
    // column involved).
    Q_INVOKABLE bool moveColumn(int from, int to);
    // The declared index of the column shown at `column`.
    Q_INVOKABLE int declaredColumn(int column) const;
    // The row object of a table row.
    Q_INVOKABLE QVariant rowObject(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    static constexpr double MinimumWidth = 24;

signals:
    void sourceChanged();
    void columnSetChanged();
    void firstColumnFixedChanged();
    void layoutRevisionChanged();
    void columnsChanged();

private:
    const GridColumn& ColumnAt(int column) const { return m_columns[m_order[column]]; }
    QVariant RowOf(int row) const;
    void BumpLayout();

    QPointer<QAbstractItemModel> m_source;
    int m_rowRole = -1;
    QString m_columnSet;
    QList<GridColumn> m_columns;
    QList<int> m_order;     // shown position -> declared index
    QList<double> m_widths; // per declared index
    bool m_firstColumnFixed = false;
    int m_layoutRevision = 0;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace vantorel
