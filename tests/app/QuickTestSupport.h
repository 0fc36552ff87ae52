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
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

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

// Lets the window lay out what changed, as it does before it draws its next frame (the polish pass). A change
// (a box that opens, rows that arrive, a property the test sets) moves and makes items only then: until then
// items sit where they were and views hold their old cells. Fails the case when the window never lays out.
inline bool Settle(QQuickWindow* window)
{
    if (window == nullptr) {
        ADD_FAILURE() << "no window to lay out";
        return false;
    }
    if (!QQuickTest::qWaitForPolish(window, 15000)) {
        ADD_FAILURE() << "the window never laid out what changed (waited 15 s for its polish pass)";
        return false;
    }
    return true;
}

// Where the window shows the point `at` of the item (its middle when not given), read once the window has laid
// out: a point read from the layout before the last change lands beside the item.
inline QPoint ShownAt(QQuickWindow* window, QQuickItem* item, std::optional<QPointF> at = std::nullopt)
{
    Settle(window);
    if (item == nullptr) {
        ADD_FAILURE() << "no item to find in the window";
        return {};
    }
    return item->mapToScene(at.value_or(QPointF(item->width() / 2, item->height() / 2))).toPoint();
}

// Clicks the item where the window shows it, laid out first (a button pushed down by a box that just opened
// above it would otherwise be clicked where it sat before). `at` is a point of the item, its middle by default.
// A missing or hidden item fails the case and is not clicked: its place would be someone else's.
inline void ClickItem(QQuickWindow* window, QQuickItem* item, Qt::KeyboardModifiers modifiers = {},
                      std::optional<QPointF> at = std::nullopt, Qt::MouseButton button = Qt::LeftButton)
{
    if (!Settle(window)) {
        return;
    }
    if (item == nullptr) {
        ADD_FAILURE() << "no item to click";
        return;
    }
    if (!item->isVisible()) {
        ADD_FAILURE() << "the item to click is hidden: " << item->objectName().toStdString();
        return;
    }
    QTest::mouseClick(window, button, modifiers, ShownAt(window, item, at));
}

// Clicks a place of the window that is no item of its own (the backdrop around a card), once the window has laid
// out what the click is meant to meet.
inline void ClickAt(QQuickWindow* window, QPoint point, Qt::KeyboardModifiers modifiers = {},
                    Qt::MouseButton button = Qt::LeftButton)
{
    if (Settle(window)) {
        QTest::mouseClick(window, button, modifiers, point);
    }
}

// Presses and releases a key (a Qt::Key or a character) once the window has laid out: the item that takes it
// may be one that a change just made or moved the focus to.
template <typename Key>
inline void PressKey(QQuickWindow* window, Key key, Qt::KeyboardModifiers modifiers = {})
{
    if (Settle(window)) {
        QTest::keyClick(window, key, modifiers);
    }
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
