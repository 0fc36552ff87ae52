#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace vantorel {

// Keyboard focus of one modal overlay. When the overlay comes on top, the focus moves into it (to `initialItem`,
// else its first control in tab order, else the overlay itself), unless it is already there; while it is on top,
// Tab and Shift+Tab cycle through the overlay's own controls instead of walking the page beneath; when it closes,
// the focus goes back to where it was before it opened, or to `fallback` when that control is gone or hidden.
// An overlay covered by a later one keeps its place: the later one records it and gives the focus back to it.
class OverlayFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* scope READ Scope WRITE SetScope NOTIFY scopeChanged)
    Q_PROPERTY(QQuickItem* initialItem READ InitialItem WRITE SetInitialItem NOTIFY initialItemChanged)
    Q_PROPERTY(QQuickItem* fallback READ Fallback WRITE SetFallback NOTIFY fallbackChanged)
    // The overlay is shown, whether or not another one covers it.
    Q_PROPERTY(bool shown READ Shown WRITE SetShown NOTIFY shownChanged)
    // A later overlay is shown over this one.
    Q_PROPERTY(bool covered READ Covered WRITE SetCovered NOTIFY coveredChanged)

public:
    explicit OverlayFocus(QObject* parent = nullptr);
    ~OverlayFocus() override;

    QQuickItem* Scope() const { return m_scope; }
    void SetScope(QQuickItem* value);
    QQuickItem* InitialItem() const { return m_initialItem; }
    void SetInitialItem(QQuickItem* value);
    QQuickItem* Fallback() const { return m_fallback; }
    void SetFallback(QQuickItem* value);
    bool Shown() const { return m_shown; }
    void SetShown(bool value);
    bool Covered() const { return m_covered; }
    void SetCovered(bool value);

    // The next control inside `scope` in tab order after `from` (backwards with forward false), wrapping round;
    // `from` may lie outside the scope. None when the scope holds no control that takes the focus by Tab.
    static QQuickItem* NextInside(QQuickItem* scope, QQuickItem* from, bool forward);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void scopeChanged();
    void initialItemChanged();
    void fallbackChanged();
    void shownChanged();
    void coveredChanged();

private:
    bool OnTop() const { return m_shown && !m_covered; }
    void Update();
    void Remember();
    void TakeFocus();
    void GiveBack();
    void Trap(bool on);
    bool Inside(const QQuickItem* item) const;

    QPointer<QQuickItem> m_scope;
    QPointer<QQuickItem> m_initialItem;
    QPointer<QQuickItem> m_fallback;
    QPointer<QQuickItem> m_restore;
    // The window whose key presses are filtered, held and compared as a plain object: the filter still sees the
    // events the window sends itself while ~QWindow runs, when it is no longer a QQuickWindow.
    QPointer<QObject> m_trapped;
    bool m_shown = false;
    bool m_covered = false;
    bool m_takePending = false;
};

} // namespace vantorel
