#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>

#include <vector>

class QQmlApplicationEngine;
class QScreen;

namespace vantorel {

class AppSettings;
class MainViewModel;

// Follows the main window (a QQuickWindow built from views/MainWindow.qml around the main view model): restores
// its size, place, UI scale and maximised state from the settings, proposes a UI scale for its screen while the
// user has picked none, remembers its normal bounds, and on closing saves them and closes the scan cache.
class MainWindow : public QObject {
    Q_OBJECT
public:
    static constexpr int MinimumWidth = 900;
    static constexpr int MinimumHeight = 560;
    static constexpr const char* Source = "qrc:/Vantorel/App/views/MainWindow.qml";

    // Loads the window's QML with the view model as its required property and applies the saved bounds.
    MainWindow(QQmlApplicationEngine& engine, MainViewModel* viewModel);
    ~MainWindow() override;

    QQuickWindow* Window() const { return m_window; }
    QQuickItem* Scaler() const { return m_scaler; }

    // Shows the window (maximised when it was) and proposes a scale for its screen.
    void Show();

    // The scale the content is drawn at: a saved scale of 0 or less, or one that is not a number, shows as 1.0
    // (the settings file keeps its value).
    static double ShownScale(double scale);
    // Sets the Scaler's scale.
    void ApplyScale(double scale);

    // Whether a saved position (physical pixels) is usable on the screens' working areas (physical pixels):
    // the window may hang 40 pixels off the left and 20 off the top, and must keep 120 pixels of its left edge
    // and 80 of its top edge inside the right and bottom.
    static bool IsOnScreen(double x, double y, const std::vector<QRect>& workingAreas);
    static bool IsOnScreen(double x, double y);

    void ApplyAutoScale();
    void RememberNormalBounds();
    void OnClosing();
    void OnViewModelPropertyChanged(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WatchScreen(QScreen* screen);
    void QueueRemember();

    AppSettings& m_settings;
    MainViewModel* m_viewModel;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_scaler;
    QPointer<QScreen> m_watchedScreen;
    bool m_rememberQueued = false;
    bool m_remembered = false;
    double m_rememberedWidth = 0;
    double m_rememberedHeight = 0;
    int m_rememberedX = 0;
    int m_rememberedY = 0;
};

} // namespace vantorel
