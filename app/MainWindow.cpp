#include "app/MainWindow.h"

#include "common/Numeric.h"
#include "state/AppSettings.h"
#include "service/VantorelAuth.h"
#include "viewmodels/MainViewModel.h"
#include "viewmodels/UiFailures.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantorel {
namespace {

QRect PhysicalArea(const QScreen& screen) {
    const QRect area = screen.availableGeometry();
    const double ratio = screen.devicePixelRatio();
    return QRect(SaturatingInt32(area.x() * ratio), SaturatingInt32(area.y() * ratio),
                 SaturatingInt32(area.width() * ratio), SaturatingInt32(area.height() * ratio));
}

bool IsWaylandPlatform() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

MainWindow::MainWindow(QQmlApplicationEngine& engine, MainViewModel* viewModel)
    : m_settings(viewModel->Settings()), m_viewModel(viewModel) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel)}});
    engine.load(QUrl(QString::fromLatin1(Source)));
    for (QObject* root : engine.rootObjects())
        if (auto* window = qobject_cast<QQuickWindow*>(root))
            m_window = window;
    if (!m_window)
        throw std::runtime_error("The main window could not be built from " + std::string(Source));
    m_scaler = m_window->findChild<QQuickItem*>(QStringLiteral("Scaler"));
    if (QFile::exists(QStringLiteral(":/Assets/app.ico")))
        m_window->setIcon(QIcon(QStringLiteral(":/Assets/app.ico")));

    // Saved sizes below the minimum are raised to it; a size that is not a number gives the minimum.
    m_window->setWidth(SaturatingInt32(std::max<double>(MinimumWidth, m_settings.Width)));
    m_window->setHeight(SaturatingInt32(std::max<double>(MinimumHeight, m_settings.Height)));
    ApplyScale(m_settings.UiScale);
    if (m_settings.X && m_settings.Y && IsOnScreen(*m_settings.X, *m_settings.Y)) {
        const double ratio = m_window->devicePixelRatio();
        m_window->setPosition(SaturatingInt32(std::trunc(*m_settings.X) / ratio),
                              SaturatingInt32(std::trunc(*m_settings.Y) / ratio));
    }
    if (m_settings.Maximized)
        m_window->setWindowStates(Qt::WindowMaximized);

    const auto remember = [this] { QueueRemember(); };
    connect(m_window, &QWindow::xChanged, this, remember);
    connect(m_window, &QWindow::yChanged, this, remember);
    connect(m_window, &QWindow::widthChanged, this, remember);
    connect(m_window, &QWindow::heightChanged, this, remember);
    m_window->installEventFilter(this);
    connect(m_window, &QWindow::screenChanged, this, [this](QScreen* screen) {
        UiFailures::Guard([&] {
            WatchScreen(screen);
            ApplyAutoScale();
        });
    });
    WatchScreen(m_window->screen());

    // The browser sign-in opens the system browser on the service's sign-in page.
    m_viewModel->Publish()->Auth().SetBrowserOpener([](const QUrl& page) { QDesktopServices::openUrl(page); });
    // A sign-in handed back by the browser brings the window forward. Under Wayland the compositor may keep the
    // focus where it is; the window is still shown and restored.
    m_viewModel->Publish()->ActivateMainWindowHook = [window = QPointer<QQuickWindow>(m_window)] {
        if (!window)
            return;
        if (window->windowStates() & Qt::WindowMinimized)
            window->showNormal();
        window->show();
        window->raise();
        window->requestActivate();
    };

    // The window has one view model for its whole life.
    connect(m_viewModel, &ObservableObject::propertyChanged, this,
            [this](const QString& name) { UiFailures::Guard([&] { OnViewModelPropertyChanged(name); }); });
}

MainWindow::~MainWindow() = default;

void MainWindow::Show() {
    if (m_settings.Maximized)
        m_window->showMaximized();
    else
        m_window->show();
    // The first opening proposes a scale once the window has its screen.
    QTimer::singleShot(0, this, [this] { UiFailures::Guard([this] { ApplyAutoScale(); }); });
}

double MainWindow::ShownScale(double scale) {
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

void MainWindow::ApplyScale(double scale) {
    if (m_scaler)
        m_scaler->setProperty("uiScale", ShownScale(scale));
}

bool MainWindow::IsOnScreen(double x, double y, const std::vector<QRect>& workingAreas) {
    for (const QRect& area : workingAreas) {
        const double left = area.x();
        const double top = area.y();
        if (left - 40 <= x && x <= left + area.width() - 120 && top - 20 <= y && y <= top + area.height() - 80)
            return true;
    }
    return false;
}

bool MainWindow::IsOnScreen(double x, double y) {
    std::vector<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.push_back(PhysicalArea(*screen));
    return IsOnScreen(x, y, areas);
}

void MainWindow::WatchScreen(QScreen* screen) {
    if (m_watchedScreen == screen)
        return;
    if (m_watchedScreen)
        disconnect(m_watchedScreen, nullptr, this, nullptr);
    m_watchedScreen = screen;
    if (!screen)
        return;
    // Qt 6.4 has no signal for a change of the device pixel ratio; the screen's densities stand in for it.
    const auto rescale = [this] { UiFailures::Guard([this] { ApplyAutoScale(); }); };
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, rescale);
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, rescale);
}

void MainWindow::ApplyAutoScale() {
    if (!m_viewModel || m_settings.UiScalePicked)
        return;
    QScreen* screen = m_window->screen();
    const double ratio = m_window->devicePixelRatio();
    const double scale = AutoUiScale::Pick(screen != nullptr, ratio, m_viewModel->UiScaleOptions());
    m_viewModel->ApplyAutoUiScale(scale);
    if (m_settings.X || m_window->windowStates() != Qt::WindowNoState || !screen)
        return;
    const QRect pixels = PhysicalArea(*screen);
    const double areaWidth = pixels.width() / ratio;
    const double areaHeight = pixels.height() / ratio;
    const double width = std::min(scale * m_settings.Width, 0.95 * areaWidth);
    const double height = std::min(scale * m_settings.Height, 0.95 * areaHeight);
    m_window->setWidth(SaturatingInt32(width));
    m_window->setHeight(SaturatingInt32(height));
    const double left = pixels.x() + std::trunc((areaWidth - width) * 0.5 * ratio);
    const double top = pixels.y() + std::trunc((areaHeight - height) * 0.5 * ratio);
    if (!IsWaylandPlatform())
        m_window->setPosition(SaturatingInt32(left / ratio), SaturatingInt32(top / ratio));
}

void MainWindow::QueueRemember() {
    // On X11 a maximise may move the window before its state changes: look once the state has settled.
    if (m_rememberQueued)
        return;
    m_rememberQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_rememberQueued = false;
        UiFailures::Guard([this] { RememberNormalBounds(); });
    });
}

void MainWindow::RememberNormalBounds() {
    if (!m_window || m_window->windowStates() != Qt::WindowNoState || !m_window->isVisible())
        return;
    const double ratio = m_window->devicePixelRatio();
    m_rememberedWidth = m_window->width();
    m_rememberedHeight = m_window->height();
    m_rememberedX = SaturatingInt32(m_window->x() * ratio);
    m_rememberedY = SaturatingInt32(m_window->y() * ratio);
    m_remembered = true;
}

void MainWindow::OnClosing() {
    if (m_remembered && m_rememberedWidth > 0 && m_rememberedHeight > 0) {
        m_settings.Width = m_rememberedWidth;
        m_settings.Height = m_rememberedHeight;
        // Wayland cannot place windows, so the position it reports means nothing: keep the saved one.
        if (!IsWaylandPlatform()) {
            m_settings.X = m_rememberedX;
            m_settings.Y = m_rememberedY;
        }
    }
    m_settings.Maximized = (m_window->windowStates() & Qt::WindowMaximized) != 0;
    m_settings.Save();
    // The close goes ahead even mid-scan: the workers stop first, then the cache finishes its writes.
    if (m_viewModel)
        m_viewModel->CloseScanCache();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The window's close event: the close is never cancelled, the window only saves and cleans up first.
    if (watched == m_window && event->type() == QEvent::Close)
        UiFailures::Guard([this] { OnClosing(); });
    return QObject::eventFilter(watched, event);
}

void MainWindow::OnViewModelPropertyChanged(const QString& name) {
    if (name == QLatin1String("UiScale"))
        ApplyScale(m_viewModel->UiScale());
}

} // namespace vantorel
