#pragma once

// Helpers for tests that load the program's QML: one application object per test executable, on the
// offscreen platform with the software renderer, or on the X display (Xvfb) with OpenGL.
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vantorel::test {

enum class GuiPlatform { Offscreen, X11 };

// Creates the application on first use. X11 needs a DISPLAY; callers skip when it is missing.
inline QGuiApplication& EnsureGuiApp(GuiPlatform display)
{
    // Never destroyed: tearing the application down after main() has returned crashes in Qt.
    static QGuiApplication* app = nullptr;
    if (!app) {
        if (display == GuiPlatform::Offscreen) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        } else {
            qputenv("QT_QPA_PLATFORM", "xcb");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        }
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
        static int argc = 1;
        static char name[] = "vantorel-test";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    return *app;
}

inline bool HasX11Display()
{
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && *d != '\0';
}

// Finds an item by objectName anywhere below root in the visual tree (delegates of repeaters and views have
// no QObject parent to search through).
inline QQuickItem* FindItem(QQuickItem* root, const QString& name)
{
    if (root == nullptr) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = FindItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Waits for the window to be exposed and rendered, then grabs it. A window that is never shown fails the case
// (its grab would hold no frame the test could trust) and gives a null image.
inline QImage Grab(QQuickWindow* window)
{
    if (window == nullptr) {
        ADD_FAILURE() << "no window to grab";
        return {};
    }
    if (!QTest::qWaitForWindowExposed(window, 15000)) {
        ADD_FAILURE() << "the window was never shown, so it could not be grabbed";
        return {};
    }
    QTest::qWait(30);
    return window->grabWindow();
}

// The colour of one pixel of a grabbed window at item coordinates (x, y) of item.
inline QColor PixelAt(const QImage& image, QQuickItem* item, double x, double y)
{
    const QPointF p = item->mapToScene(QPointF(x, y));
    const double dpr = image.devicePixelRatio();
    return image.pixelColor(int(p.x() * dpr), int(p.y() * dpr));
}

inline bool CloseColour(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace vantorel::test
