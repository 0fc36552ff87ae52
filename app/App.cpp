/*
 * Builds the Qt application around one QML engine, one view model and one window, and turns
 * SIGTERM and SIGINT into an ordinary window close. Configure has to run before the constructor,
 * and OnFrameworkInitializationCompleted after it, because only the latter creates the window. A
 * signal travels from the handler through a socket pair to a notifier in the event loop, which
 * closes a visible window or else quits.
 */
#include "app/App.h"

#include "app/MainWindow.h"
#include "viewmodels/MainViewModel.h"
#include "viewmodels/UiFailures.h"

#include <QFont>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace vantorel {
namespace {

// The handler writes to end 1 and the notifier reads end 0; -1 means the pair does not exist yet.
// It is global because a signal handler receives no object pointer.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the event loop reads the byte and closes the window.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

void App::Configure(bool softwareRendering) {
    if (softwareRendering)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
}

App::App(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Vantorel Uploader"));
    setOrganizationName(QStringLiteral("Vantorel"));
    RegisterFonts();
    InstallSignalHandlers();
}

// The view model is a child of this object, so QObject's destructor deletes it only after the
// window and the engine whose QML refers to it.
App::~App() {
    Shutdown();
    m_window.reset();
    m_engine.reset();
}

void App::RegisterFonts() {
    for (const char* file : {":/fonts/Inter-Regular.otf", ":/fonts/Inter-SemiBold.otf", ":/fonts/Inter-Bold.otf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(13);
    setFont(font);
}

void App::InstallSignalHandlers() {
    // A pair that already exists is reused. If creating it fails, the signals keep the action they
    // had.
    if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    m_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
        UiFailures::Guard([this] {
            char byte;
            [[maybe_unused]] const auto read = ::read(g_signalPipe[0], &byte, 1);
            // As a user's close: the window saves its bounds and closes the cache, then the loop ends.
            if (m_window && m_window->Window() && m_window->Window()->isVisible())
                m_window->Window()->close();
            else
                quit();
        });
    });
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void App::OnFrameworkInitializationCompleted() {
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_viewModel = new MainViewModel(this);
    m_window = std::make_unique<MainWindow>(*m_engine, m_viewModel);
    m_window->Show();
}

// On a normal close this follows the window's own CloseScanCache call, and the destructor calls it
// once more, so closing the cache must tolerate repetition.
void App::Shutdown() {
    if (m_viewModel)
        m_viewModel->CloseScanCache();
}

bool App::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        UiFailures::Report(std::current_exception());
        return false;
    }
}

} // namespace vantorel
