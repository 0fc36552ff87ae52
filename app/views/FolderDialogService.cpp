/*
 * Asks the user for folders by one of two routes and hands the paths to the awaiting caller. On
 * Linux PickFoldersAsync tries the portal first; an empty optional from PortalAsync moves on to
 * the Qt dialog, while an engaged one, even with an empty list, ends the call. PortalAsync checks
 * the service and its version, subscribes to the request's Response signal, sends OpenFile and
 * waits for the answer. These three methods are coroutines, so the event loop keeps running while
 * a dialog is open.
 */
#include "app/views/FolderDialogService.h"

#include <QAbstractItemView>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFileDialog>
#include <QGuiApplication>
#include <QListView>
#include <QTreeView>
#include <QUrl>
#include <QWindow>

#include <QCoroDBusPendingCall>
#include <QCoroSignal>

namespace vantorel {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint kFolderPickingVersion = 3; // the "directory" option arrived with version 3

// Receives the portal's Response signal for one request.
class ResponseListener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void OnResponse(uint response, const QVariantMap& results) { emit responded(response, results); }
signals:
    void responded(uint response, QVariantMap results);
};

} // namespace

FolderDialogService::FolderDialogService(QObject* parent)
    : QObject(parent)
{
}

QStringList FolderDialogService::PathsFromResponse(uint response, const QVariantMap& results)
{
    QStringList paths;
    if (response != 0) {
        return paths;
    }
    for (const QString& uri : results.value(QStringLiteral("uris")).toStringList()) {
        const QUrl url(uri);
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

QString FolderDialogService::ParentWindowText(QWindow* window)
{
    if (window && QGuiApplication::platformName() == u"xcb") {
        // A window id of 0x3a00007 gives "x11:3a00007"; on Wayland the text stays empty and names
        // no parent.
        return QStringLiteral("x11:") + QString::number(window->winId(), 16);
    }
    return {};
}

QString FolderDialogService::RequestPath(const QString& uniqueName, const QString& token)
{
    QString sender = uniqueName;
    // ":1.42" with the token "vantorel1" ends in "/request/1_42/vantorel1", because colons and
    // dots are not allowed in a D-Bus object path.
    if (sender.startsWith(u':')) {
        sender.remove(0, 1);
    }
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' + token;
}

QCoro::Task<QStringList> FolderDialogService::PickFoldersAsync(QString title, bool multiple, QWindow* parent)
{
    // The window may be destroyed while the portal is awaited; the guard then hands null to the
    // fallback instead of a dangling pointer.
    QPointer<QWindow> guard(parent);
#ifdef Q_OS_LINUX
    if (auto paths = co_await PortalAsync(title, multiple, guard.data())) {
        m_lastRoute = QStringLiteral("portal");
        co_return *paths;
    }
#endif
    m_lastRoute = QStringLiteral("fallback");
    co_return co_await FallbackAsync(title, multiple, guard.data());
}

QCoro::Task<std::optional<QStringList>> FolderDialogService::PortalAsync(QString title, bool multiple,
                                                                         QWindow* parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kPortalService)) {
        co_return std::nullopt;
    }
    // The portal must be new enough to pick folders.
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kFileChooser << QStringLiteral("version");
    const QDBusMessage version = co_await bus.asyncCall(get);
    // Properties.Get wraps the number in a variant, so it is unwrapped before the comparison. An
    // error reply, an empty one or a version of 2 ends this route.
    if (version.type() != QDBusMessage::ReplyMessage || version.arguments().isEmpty() ||
        version.arguments().first().value<QDBusVariant>().variant().toUInt() < kFolderPickingVersion) {
        co_return std::nullopt;
    }

    // Listen on the request path before calling, so that a quick answer is not missed.
    const QString token = QStringLiteral("vantorel%1").arg(++m_requests);
    // The counter gives each request of this service its own token, so two dialogs open at once
    // listen on different paths.
    QString path = RequestPath(bus.baseService(), token);
    ResponseListener listener;
    // The empty service name matches a signal from any sender; the request path does the
    // selecting.
    bus.connect(QString(), path, kRequest, QStringLiteral("Response"), &listener,
                SLOT(OnResponse(uint, QVariantMap)));

    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("multiple"), multiple},
                        {QStringLiteral("directory"), true},
                        {QStringLiteral("modal"), true}};
    QDBusMessage open = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kFileChooser,
                                                       QStringLiteral("OpenFile"));
    open << ParentWindowText(parent) << title << options;
    const QDBusMessage reply = co_await bus.asyncCall(open);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        bus.disconnect(QString(), path, kRequest, QStringLiteral("Response"), &listener,
                       SLOT(OnResponse(uint, QVariantMap)));
        co_return std::nullopt;
    }
    // An older portal may hand back another request path than the predicted one.
    const QString handle = reply.arguments().first().value<QDBusObjectPath>().path();
    // The answer is sent on the returned path, so the listener has to move there, or the wait
    // below would not end.
    if (!handle.isEmpty() && handle != path) {
        bus.disconnect(QString(), path, kRequest, QStringLiteral("Response"), &listener,
                       SLOT(OnResponse(uint, QVariantMap)));
        path = handle;
        bus.connect(QString(), path, kRequest, QStringLiteral("Response"), &listener,
                    SLOT(OnResponse(uint, QVariantMap)));
    }
    // The two signal arguments arrive as a tuple. A cancel has a non-zero response and becomes an
    // engaged, empty list, so the fallback dialog does not open after it.
    const auto [response, results] = co_await qCoro(&listener, &ResponseListener::responded);
    bus.disconnect(QString(), path, kRequest, QStringLiteral("Response"), &listener,
                   SLOT(OnResponse(uint, QVariantMap)));
    co_return PathsFromResponse(response, results);
}

QCoro::Task<QStringList> FolderDialogService::FallbackAsync(QString title, bool multiple, QWindow* parent)
{
    Q_UNUSED(parent);
    auto* dialog = new QFileDialog(nullptr, title);
    // The dialog has to outlive its closing, since selectedFiles is read after finished;
    // deleteLater below frees it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // A native dialog would have no Qt views for the search below to switch to extended selection.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setObjectName(QStringLiteral("FolderDialog"));
    if (multiple) {
        // The non-native dialog's views pick one folder unless told otherwise; selectedFiles() then gives all.
        for (auto* view : dialog->findChildren<QAbstractItemView*>()) {
            if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view)) {
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            }
        }
    }
    // open returns at once, and finished is emitted on accept and on reject, so the wait ends
    // either way.
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    const QStringList paths = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    dialog->deleteLater();
    co_return paths;
}

} // namespace vantorel

#include "FolderDialogService.moc"
