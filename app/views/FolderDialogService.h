#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoroTask>

class QWindow;

namespace vantorel {

// Asks the user for folders. On Linux through the desktop's file-chooser portal over D-Bus, which can pick
// several folders at once; where there is no portal, the portal is too old to pick folders (below version 3)
// or it fails, and on other systems, through Qt's own folder dialog with extended selection. Gives the chosen
// folders' local paths in the dialog's order (entries without a local path dropped), or an empty list when the
// user cancels.
class FolderDialogService : public QObject {
    Q_OBJECT
public:
    explicit FolderDialogService(QObject* parent = nullptr);

    virtual QCoro::Task<QStringList> PickFoldersAsync(QString title, bool multiple, QWindow* parent);

    // Which route the last call took: "portal" or "fallback".
    QString LastRoute() const { return m_lastRoute; }

    // The portal's answer turned into paths: response 0 gives the local files among "uris" in order, any other
    // response nothing.
    static QStringList PathsFromResponse(uint response, const QVariantMap& results);
    // The parent-window text the portal takes: "x11:" and the window id in hex on X11, otherwise empty.
    static QString ParentWindowText(QWindow* window);
    // The object path of the portal's request for a connection's unique name and a handle token.
    static QString RequestPath(const QString& uniqueName, const QString& token);

protected:
    // Runs the portal dialog; empty optional when the portal cannot serve and the fallback should run.
    virtual QCoro::Task<std::optional<QStringList>> PortalAsync(QString title, bool multiple, QWindow* parent);
    virtual QCoro::Task<QStringList> FallbackAsync(QString title, bool multiple, QWindow* parent);

private:
    QString m_lastRoute;
    int m_requests = 0;
};

} // namespace vantorel
