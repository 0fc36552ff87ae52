// A stand-in for org.freedesktop.portal.Desktop's FileChooser on a private session bus. Each OpenFile call
// reads the script file named on the command line ("version=N", "response=N", "uris=a,b", "error=1"),
// appends the call's parent window, title and options as one line to the record file, and answers as scripted.
//
//   vantorel-fake-portal <script file> <record file>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTimer>

namespace {

// A file that cannot be opened gives an empty map, and the callers then use their defaults:
// version 4, response 0 and no uris. A key given twice keeps its last value.
QMap<QString, QString> ReadScript(const QString& path)
{
    QMap<QString, QString> script;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const int eq = line.indexOf('=');
            // Skips blank lines, where indexOf gives -1, and lines without a key. Only the first
            // '=' splits, so a value may contain more of them.
            if (eq > 0) {
                script.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
            }
        }
    }
    return script;
}

// As a virtual object it receives the messages for its path in handleMessage and tells them apart
// by member name alone.
class Portal : public QDBusVirtualObject {
public:
    Portal(QString script, QString record)
        : m_script(std::move(script))
        , m_record(std::move(record))
    {
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const auto script = ReadScript(m_script);
        // Answers any property read with the version, whichever property was asked for. The value
        // is an unsigned number inside a D-Bus variant, as a property reply requires.
        if (message.member() == u"Get") {
            connection.send(message.createReply(
                QVariant::fromValue(QDBusVariant(script.value("version", "4").toUInt()))));
            return true;
        }
        if (message.member() != u"OpenFile") {
            return false;
        }
        // Comes before the recording, so a scripted failure leaves no line in the record file.
        if (script.value("error") == u"1") {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                     QStringLiteral("scripted failure")));
            return true;
        }
        const QList<QVariant> args = message.arguments();
        const QVariantMap options = qdbus_cast<QVariantMap>(args.value(2));
        QFile record(m_record);
        if (record.open(QIODevice::Append)) {
            QStringList parts{QStringLiteral("parent=") + args.value(0).toString(),
                              QStringLiteral("title=") + args.value(1).toString()};
            // The map runs in key order and booleans turn into words, giving a line such as
            // "parent=|title=Choose folders|directory=true|...".
            for (auto it = options.begin(); it != options.end(); ++it) {
                parts << it.key() + u'=' + it.value().toString();
            }
            record.write(parts.join(u'|').toUtf8() + '\n');
        }
        // The caller's unique name becomes a path element: ":1.42" loses its colon and turns into
        // "1_42".
        QString sender = message.service().mid(1).replace(u'.', u'_');
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' +
                             options.value("handle_token").toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        const uint response = script.value("response", "0").toUInt();
        // Skipping empty parts makes a missing "uris" an empty list instead of one empty string.
        const QStringList uris = script.value("uris").split(u',', Qt::SkipEmptyParts);
        // The answer follows the method reply by 20 ms. Everything is captured by value because
        // handleMessage has returned by then.
        QTimer::singleShot(20, [connection, path, response, uris] {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << response << QVariantMap{{QStringLiteral("uris"), uris}};
            QDBusConnection(connection).send(signal);
        });
        return true;
    }

private:
    QString m_script;
    QString m_record;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        return 2;
    }
    Portal portal(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name, so a client that waits for the name finds the
    // object already answering.
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        return 1;
    }
    return app.exec();
}
