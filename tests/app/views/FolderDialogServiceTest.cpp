/*
 * Runs the folder dialog service through its desktop portal route and its Qt dialog route and
 * checks the folders that come back. A global environment first starts a D-Bus daemon, points the
 * session bus variable at it and creates an offscreen application. Each portal case then writes a
 * script, starts the fake portal as a child process and reads its record afterwards, while a
 * marked subclass counts the fallback runs. The last suite lets the real fallback dialog open and
 * works it from a timer.
 */
#include "app/views/FolderDialogService.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <QCoroTask>

using namespace vantorel;

namespace {

// A private session bus for this test executable, started before Qt first looks at the session bus.
class PrivateBus : public ::testing::Environment {
public:
    // The order matters: Qt reads the bus address and the platform name from the environment, so
    // both are set before the application is created.
    void SetUp() override
    {
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        daemon.start();
        // If the daemon does not come up, `address` stays empty. The portal tests stop on that,
        // while the tests that need no bus can still run.
        if (daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000)) {
            address = QString::fromUtf8(daemon.readLine()).trimmed();
            qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they must live as long as it does,
        // hence static.
        static int argc = 1;
        static char name[] = "folder-dialog-test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv); // never destroyed, as with every test application here
    }
    void TearDown() override
    {
        daemon.kill();
        daemon.waitForFinished(2000);
    }
    QProcess daemon;
    QString address;
};

// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// environment; this pointer only borrows it.
PrivateBus* g_bus = static_cast<PrivateBus*>(::testing::AddGlobalTestEnvironment(new PrivateBus));

// The service with its fallback replaced by a marker, so that the tests see which route ran.
class MarkedService : public FolderDialogService {
public:
    int FallbackRuns = 0;
    bool UseRealFallback = false;

    QCoro::Task<QStringList> FallbackAsync(QString title, bool multiple, QWindow* parent) override
    {
        ++FallbackRuns;
        if (UseRealFallback) {
            // The qualified name calls the base version; an unqualified call would come back to
            // this override without end.
            co_return co_await FolderDialogService::FallbackAsync(title, multiple, parent);
        }
        co_return QStringList{QStringLiteral("from the fallback")};
    }
};

// One portal process per case. The constructor returns once the name is on the bus and the
// destructor waits until it has gone, so cases do not see each other's portal.
class FakePortal {
public:
    explicit FakePortal(const QString& script)
    {
        scriptPath = dir.filePath("script.txt");
        recordPath = dir.filePath("record.txt");
        QFile file(scriptPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        process.start(QStringLiteral(VANTOREL_FAKE_PORTAL), {scriptPath, recordPath});
        EXPECT_TRUE(process.waitForStarted(5000));
        // Polls for up to about 2 seconds (200 times 10 ms), as a started process has not
        // necessarily claimed its name yet.
        for (int i = 0; i < 200; ++i) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.portal.Desktop")) {
                return;
            }
            QTest::qWait(10);
        }
        ADD_FAILURE() << "fake portal did not register";
    }
    ~FakePortal()
    {
        process.kill();
        process.waitForFinished(2000);
        // The bus may drop the name a little after the process ends. A leftover name would mislead
        // the next case, above all the one that expects no portal.
        for (int i = 0; i < 200; ++i) {
            if (!QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.portal.Desktop")) {
                break;
            }
            QTest::qWait(10);
        }
    }
    QString Record() const
    {
        QFile file(recordPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Declared before `process`, so the folder is removed only after the process object is gone.
    QTemporaryDir dir;
    QString scriptPath;
    QString recordPath;
    QProcess process;
};

struct PortalCase {
    const char* Name;
    const char* Script; // empty: no portal at all
    bool Multiple;
    QStringList Expected;
    bool ExpectFallback;
};

// GoogleTest prints a parameter through this operator, which keeps the case's name in the messages
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const PortalCase& c)
{
    return os << c.Name;
}

// The first case decodes "night%20one" to "night one", drops the https entry and keeps b before a,
// so the paths are not sorted. Responses 1 and 2 both give an empty list without a fallback.
// Version 2 falls back although its response is 0, whereas 3 and 4 use the portal.
const PortalCase kCases[] = {
    {"PathsInOrderEscapesDecodedOtherSchemesDropped",
     "version=4\nresponse=0\nuris=file:///tmp/night%20one,https://example.com/x,file:///tmp/b,file:///tmp/a\n", true,
     {"/tmp/night one", "/tmp/b", "/tmp/a"}, false},
    {"CancelGivesNothing", "version=3\nresponse=1\nuris=file:///tmp/a\n", true, {}, false},
    {"OtherEndGivesNothing", "version=3\nresponse=2\n", false, {}, false},
    {"VersionTwoFallsBack", "version=2\nresponse=0\nuris=file:///tmp/a\n", true, {"from the fallback"}, true},
    {"DBusErrorFallsBack", "version=4\nerror=1\n", true, {"from the fallback"}, true},
    {"NoPortalFallsBack", "", true, {"from the fallback"}, true},
};

class PortalTest : public ::testing::TestWithParam<PortalCase> {};

TEST_P(PortalTest, AnswersAsTheUserChose)
{
    // Stops here when there is no private bus, before the service or a fake portal could use
    // another one.
    ASSERT_FALSE(g_bus->address.isEmpty()) << "no private bus";
    const PortalCase& c = GetParam();
    std::unique_ptr<FakePortal> portal;
    if (*c.Script) {
        portal = std::make_unique<FakePortal>(QString::fromUtf8(c.Script));
    }
    MarkedService service;
    const QStringList paths = QCoro::waitFor(service.PickFoldersAsync("Choose folders", c.Multiple, nullptr));
    EXPECT_EQ(paths, c.Expected);
    EXPECT_EQ(service.FallbackRuns, c.ExpectFallback ? 1 : 0);
    EXPECT_EQ(service.LastRoute(), c.ExpectFallback ? "fallback" : "portal");
    // Fallback cases are left out, since no recorded call is expected of them: the scripted error,
    // for one, is answered before anything is written.
    if (portal && !c.ExpectFallback) {
        const QString record = portal->Record();
        EXPECT_TRUE(record.contains("title=Choose folders")) << record.toStdString();
        EXPECT_TRUE(record.contains("directory=true")) << record.toStdString();
        EXPECT_TRUE(record.contains("modal=true")) << record.toStdString();
        EXPECT_TRUE(record.contains(c.Multiple ? "multiple=true" : "multiple=false")) << record.toStdString();
        EXPECT_TRUE(record.contains("handle_token=vantorel")) << record.toStdString();
        EXPECT_TRUE(record.startsWith("parent=|")) << "no X11 window: empty parent";
    }
}

INSTANTIATE_TEST_SUITE_P(Portal, PortalTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The path has to equal the one the fake portal builds from the sender and the token, because the
// Response signal is sent from there.
TEST(FolderDialogServiceTest, RequestPathFollowsTheUniqueName)
{
    EXPECT_EQ(FolderDialogService::RequestPath(":1.42", "vantorel1"),
              "/org/freedesktop/portal/desktop/request/1_42/vantorel1");
}

// The fallback dialog offscreen: two folders selected in its list view come back; none when it is rejected.
class FallbackTest : public ::testing::TestWithParam<bool> {};

TEST_P(FallbackTest, QtDialogReturnsEverySelectedFolder)
{
    const bool accept = GetParam();
    QTemporaryDir root;
    for (const char* name : {"alpha", "beta", "gamma"}) {
        QDir(root.path()).mkdir(name);
    }
    MarkedService service;
    service.UseRealFallback = true;
    bool acted = false;
    // Scheduled before the call below, whose event loop fires it once the dialog has had 50 ms to
    // appear.
    QTimer::singleShot(50, [&] {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                dialog = d;
            }
        }
        if (!dialog) {
            return;
        }
        dialog->setDirectory(root.path());
        // If the list is not found, the wait and the selection are skipped and the dialog is
        // rejected.
        auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        // The file system model lists the folder in the background.
        for (int i = 0; list && i < 300 && list->model()->rowCount(list->rootIndex()) < 3; ++i) {
            QTest::qWait(10);
        }
        if (list && accept) {
            auto* model = list->model();
            const QModelIndex parent = list->rootIndex();
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex index = model->index(r, 0, parent);
                const QString name = index.data().toString();
                if (name == "alpha" || name == "gamma") {
                    // Select adds to the selection, so alpha stays selected when gamma joins it.
                    // Leaving beta out shows that unselected folders are not returned.
                    list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                }
            }
            // Invoked by name because accept() is protected in QFileDialog.
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            QMetaObject::invokeMethod(dialog, "reject");
        }
        acted = true;
    });
    const QStringList paths = QCoro::waitFor(service.FallbackAsync("Choose folders", true, nullptr));
    // Without this check, an empty result in the rejected case could pass although the timer never
    // reached the dialog.
    ASSERT_TRUE(acted);
    if (accept) {
        QStringList names;
        for (const QString& p : paths) {
            names << QFileInfo(p).fileName();
        }
        // Sorted because the test checks which folders come back, not their order.
        names.sort();
        EXPECT_EQ(names, (QStringList{"alpha", "gamma"})) << names.join(", ").toStdString();
    } else {
        EXPECT_TRUE(paths.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Fallback, FallbackTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Accepted" : "Rejected"); });

} // namespace
