/*
 * Turns a remembered scan into the short texts a list row shows, and keeps those rows in a Qt list
 * model. Each text is worked out again on every read: the stored path is split into folders, path
 * helpers cut a folder into leaf and parent, and the scan's age is measured against the clock
 * passed in. The helpers expect a path already stripped of trailing separators, so the callers
 * trim first. The model owns its items through QObject parenting and gives them up with
 * deleteLater.
 */
#include "viewmodels/RecentFolderItem.h"

#include "common/QtText.h"
#include "state/FrameFiles.h"
#include "viewmodels/DisplayFormat.h"

#include <QDate>
#include <QLocale>

#include <cmath>

namespace vantorel {
namespace {

bool IsSeparator(QChar c) {
#ifdef _WIN32
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
#else
    return c == QLatin1Char('/');
#endif
}

// The path without trailing separators; a root keeps its separator.
QString WithoutTrailingSeparators(QString path) {
    // A path of three characters with a colon second, such as "C:/", stops the loop, and so does a
    // single character, so "/data//" becomes "/data" while "/" stays as it is.
    while (path.size() > 1 && IsSeparator(path.back()) && !(path.size() == 3 && path[1] == QLatin1Char(':')))
        path.chop(1);
    return path;
}

qsizetype LastSeparator(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (IsSeparator(path[i]))
            return i;
    return -1;
}

// The parent of a trimmed path, or none (an empty text) when it has none.
QString ParentOf(const QString& trimmed) {
    const qsizetype slash = LastSeparator(trimmed);
    // A separator in last place of a trimmed path means a root, which has no parent.
    if (slash < 0 || slash == trimmed.size() - 1)
        return QString();
    if (slash == 0)
        return trimmed.left(1); // a folder at the root: the root
    if (slash == 2 && trimmed[1] == QLatin1Char(':'))
        return trimmed.left(3); // a folder on a drive: the drive with its separator
    return trimmed.left(slash);
}

// A root gives an empty leaf because nothing follows its separator; a text without separators is
// its own leaf.
QString LeafOf(const QString& trimmed) {
    const qsizetype slash = LastSeparator(trimmed);
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

} // namespace

RecentFolderItem::RecentFolderItem(RecentFolder folder, std::function<DateTime()> localNow, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_localNow(std::move(localNow)) {
    // Detail calls the clock without testing it, and calling an empty std::function throws, so an
    // empty one is replaced here.
    if (!m_localNow)
        m_localNow = [] { return DateTime::Now(); };
}

QStringList RecentFolderItem::Folders() const {
    QStringList folders;
    for (const std::string& folder : FrameFiles::SplitFolders(m_folder.Path.value_or(std::string())))
        folders << ToQString(folder);
    return folders;
}

// For example, "/astro/M31/Light" gives "M31 / Light" because the leaf has at most 8 characters,
// while "/astro/M31/Light_Frames" gives "Light_Frames".
QString RecentFolderItem::Name(const QString& path) {
    const QString trimmed = WithoutTrailingSeparators(path);
    const QString leaf = LeafOf(trimmed);
    if (leaf.isEmpty())
        return trimmed.trimmed();
    // The parent is trimmed again because doubled separators leave one at its end: "/a//b" yields
    // "/a/", whose leaf would otherwise be empty.
    const QString parent = LeafOf(WithoutTrailingSeparators(ParentOf(trimmed)));
    if (leaf.size() <= 8 && !parent.isEmpty() && !(parent.size() == 1 && IsSeparator(parent[0])) && parent != leaf)
        return parent + QStringLiteral(" / ") + leaf;
    return leaf;
}

QString RecentFolderItem::Title() const {
    const QStringList folders = Folders();
    if (folders.isEmpty())
        return QString();
    if (folders.size() == 1)
        return Name(folders.front());
    // Three folders read as the first one's short name followed by " + 2 more".
    return Name(folders.front()) + QStringLiteral(" + ") + QString::number(folders.size() - 1) +
           QStringLiteral(" more");
}

QString RecentFolderItem::Location() const {
    const QStringList folders = Folders();
    if (folders.size() > 1)
        return QString::number(folders.size()) + QStringLiteral(" folders");
    if (folders.isEmpty())
        return QString();
    const QString trimmed = WithoutTrailingSeparators(folders.front());
    const QString parent = ParentOf(trimmed);
    // A root or a bare name has no parent, so the folder's own text is shown.
    return parent.isEmpty() ? folders.front() : parent;
}

// The steps go by elapsed time, not by calendar days, and round down: 90 minutes is "1 h ago", and
// 47 hours is "yesterday". A scan time later than now gives negative minutes and so reads "just
// now".
QString RecentFolderItem::Ago(const DateTime& scanned, const DateTime& now) {
    const double minutes =
        static_cast<double>(now.Ticks() - scanned.Ticks()) / static_cast<double>(DateTime::TicksPerMinute);
    if (minutes < 1)
        return QStringLiteral("just now");
    const double hours = minutes / 60;
    if (hours < 1)
        return QString::number(static_cast<long long>(std::floor(minutes))) + QStringLiteral(" min ago");
    const double days = hours / 24;
    if (days < 1)
        return QString::number(static_cast<long long>(std::floor(hours))) + QStringLiteral(" h ago");
    if (days < 2)
        return QStringLiteral("yesterday");
    if (days < 14)
        return QString::number(static_cast<long long>(std::floor(days))) + QStringLiteral(" days ago");
    return QLocale().toString(QDate(scanned.Year(), scanned.Month(), scanned.Day()), QStringLiteral("d MMM yyyy"));
}

QString RecentFolderItem::Detail() const {
    QStringList parts;
    parts << DisplayFormat::Count(m_folder.Frames) +
                 (m_folder.Frames == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"));
    if (m_folder.Subfolders)
        parts << QStringLiteral("with subfolders");
    parts << Ago(m_folder.Scanned, m_localNow());
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString RecentFolderItem::Tip() const {
    return Folders().join(QLatin1Char('\n'));
}

RecentFolderListModel::RecentFolderListModel(QObject* parent) : QAbstractListModel(parent) {}

// The new items must not include any already listed, since every old item is scheduled for
// deletion here.
void RecentFolderListModel::Reset(std::vector<RecentFolderItem*> items) {
    beginResetModel();
    for (RecentFolderItem* old : m_items)
        old->deleteLater();
    m_items = std::move(items);
    // Parenting ties each item's lifetime to the model and keeps QML's garbage collector from
    // claiming it.
    for (RecentFolderItem* item : m_items)
        item->setParent(this);
    endResetModel();
    emit countChanged();
}

bool RecentFolderListModel::Remove(RecentFolderItem* item) {
    const auto found = std::find(m_items.begin(), m_items.end(), item);
    if (found == m_items.end())
        return false;
    // The row is worked out before the erase, which invalidates the iterator, and views must hear
    // of the removal before the vector changes.
    const int row = static_cast<int>(found - m_items.begin());
    beginRemoveRows(QModelIndex(), row, row);
    m_items.erase(found);
    endRemoveRows();
    // Deletion waits for the event loop, so code still using the item during this call keeps a
    // valid object.
    item->deleteLater();
    emit countChanged();
    return true;
}

int RecentFolderListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

QVariant RecentFolderListModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid, out-of-range and foreign indexes, so the vector access below stays in
    // bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    RecentFolderItem* item = m_items[static_cast<std::size_t>(index.row())];
    switch (role) {
    case ItemRole:
        return QVariant::fromValue<QObject*>(item);
    case Qt::DisplayRole:
    case TitleRole:
        return item->Title();
    case LocationRole:
        return item->Location();
    case DetailRole:
        return item->Detail();
    case Qt::ToolTipRole:
    case TipRole:
        return item->Tip();
    default:
        return {};
    }
}

QHash<int, QByteArray> RecentFolderListModel::roleNames() const {
    // Only these names reach QML; the display and tooltip roles that data also answers have no
    // name here.
    return {{ItemRole, "item"}, {TitleRole, "title"}, {LocationRole, "location"}, {DetailRole, "detail"}, {TipRole, "tip"}};
}

} // namespace vantorel
