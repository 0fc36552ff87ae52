#pragma once

#include <QApplication>

#include <memory>

class QQmlApplicationEngine;
class QSocketNotifier;

namespace vantorel {

class MainViewModel;
class MainWindow;

// The application object. A QApplication (widgets are needed by the folder dialog's fallback); it is also the
// last barrier that keeps an exception from unwinding through Qt's event dispatch.
class App : public QApplication {
    Q_OBJECT
public:
    App(int& argc, char** argv);
    ~App() override;

    // Toolkit settings that must be made before the application object exists: software rendering only when
    // asked, the Basic controls style, warnings and worse from Qt's own log.
    static void Configure(bool softwareRendering);

    // Creates the main window around the main view model and shows it.
    void OnFrameworkInitializationCompleted();
    // Stops the scan workers and closes what the window did not (after the event loop ended).
    void Shutdown();

    bool notify(QObject* receiver, QEvent* event) override;

    MainWindow* Window() const { return m_window.get(); }
    MainViewModel* ViewModel() const { return m_viewModel; }
    QQmlApplicationEngine* Engine() const { return m_engine.get(); }

private:
    void InstallSignalHandlers();
    void RegisterFonts();

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    MainViewModel* m_viewModel = nullptr;
    std::unique_ptr<MainWindow> m_window;
    QSocketNotifier* m_signalNotifier = nullptr;
};

} // namespace vantorel
