#include "app/views/OverlayFocus.h"

#include <QKeyEvent>
#include <QQuickWindow>
#include <QTimer>

namespace vantorel {
namespace {

// Whether the item and all its ancestors are shown and enabled, so that it can hold the focus usefully.
bool Usable(const QQuickItem* item) {
    return item && item->window() && item->isVisible() && item->isEnabled();
}

} // namespace

OverlayFocus::OverlayFocus(QObject* parent) : QObject(parent) {}

OverlayFocus::~OverlayFocus() {
    Trap(false);
}

void OverlayFocus::SetScope(QQuickItem* value) {
    if (m_scope == value)
        return;
    Trap(false);
    m_scope = value;
    emit scopeChanged();
    Update();
}

void OverlayFocus::SetInitialItem(QQuickItem* value) {
    if (m_initialItem == value)
        return;
    m_initialItem = value;
    emit initialItemChanged();
}

void OverlayFocus::SetFallback(QQuickItem* value) {
    if (m_fallback == value)
        return;
    m_fallback = value;
    emit fallbackChanged();
}

void OverlayFocus::SetShown(bool value) {
    if (m_shown == value)
        return;
    m_shown = value;
    emit shownChanged();
    if (m_shown)
        Remember();
    // Closing gives the focus back at once, before an overlay uncovered by this one looks where the focus is.
    if (!m_shown)
        GiveBack();
    Update();
}

void OverlayFocus::SetCovered(bool value) {
    if (m_covered == value)
        return;
    m_covered = value;
    emit coveredChanged();
    Update();
}

bool OverlayFocus::Inside(const QQuickItem* item) const {
    return item && m_scope && (item == m_scope || m_scope->isAncestorOf(item));
}

void OverlayFocus::Update() {
    Trap(OnTop());
    if (!OnTop() || m_takePending)
        return;
    // Taken once the overlay's bindings have settled and its controls are shown.
    m_takePending = true;
    QTimer::singleShot(0, this, [this] {
        m_takePending = false;
        if (OnTop())
            TakeFocus();
    });
}

void OverlayFocus::TakeFocus() {
    QQuickWindow* window = m_scope ? m_scope->window() : nullptr;
    if (!window)
        return;
    QQuickItem* current = window->activeFocusItem();
    if (Inside(current) && current != m_scope)
        return;
    QQuickItem* target = m_initialItem && Usable(m_initialItem) && Inside(m_initialItem)
                             ? m_initialItem.data()
                             : NextInside(m_scope, m_scope, true);
    if (!target)
        target = m_scope;
    target->forceActiveFocus(Qt::OtherFocusReason);
}

void OverlayFocus::Remember() {
    // Where the focus is as the overlay opens: in the page, or in an overlay this one covers. Taken at once,
    // before anything moves it into the overlay.
    QQuickWindow* window = m_scope ? m_scope->window() : nullptr;
    QQuickItem* current = window ? window->activeFocusItem() : nullptr;
    m_restore = Usable(current) && !Inside(current) ? current : nullptr;
}

void OverlayFocus::GiveBack() {
    QQuickWindow* window = m_scope ? m_scope->window() : nullptr;
    QPointer<QQuickItem> restore = m_restore;
    m_restore.clear();
    if (!window)
        return;
    // Only when the focus is still in this overlay or has fallen out of every control; a focus that another
    // overlay or control took meanwhile stays where it is.
    QQuickItem* current = window->activeFocusItem();
    const bool lost = !current || Inside(current) || !current->isVisible() || current == window->contentItem() ||
                      current == m_fallback;
    if (!lost)
        return;
    // A focus scope that is given the focus passes it on to the item it last held focused: the overlay's
    // control must not be that item any more, or the focus would go back into the closed overlay.
    if (Inside(current))
        for (QQuickItem* item = current; item && item != m_scope; item = item->parentItem())
            if (item->hasFocus())
                item->setFocus(false);
    if (restore && Usable(restore))
        restore->forceActiveFocus(Qt::OtherFocusReason);
    else if (m_fallback && Usable(m_fallback))
        m_fallback->forceActiveFocus(Qt::OtherFocusReason);
}

void OverlayFocus::Trap(bool on) {
    QObject* window = on && m_scope ? m_scope->window() : nullptr;
    if (m_trapped.data() == window)
        return;
    if (m_trapped)
        m_trapped->removeEventFilter(this);
    m_trapped = window;
    if (window)
        window->installEventFilter(this);
}

QQuickItem* OverlayFocus::NextInside(QQuickItem* scope, QQuickItem* from, bool forward) {
    if (!scope || !from)
        return nullptr;
    // The window's tab chain is a ring: walk it once round from `from`, taking the first control in the scope.
    // `from` need not be in the ring itself, so the walk stops where it first entered it.
    QQuickItem* first = nullptr;
    for (QQuickItem* item = from->nextItemInFocusChain(forward); item && item != from && item != first;
         item = item->nextItemInFocusChain(forward)) {
        if (!first)
            first = item;
        if (item != scope && scope->isAncestorOf(item) && Usable(item))
            return item;
    }
    return nullptr;
}

bool OverlayFocus::eventFilter(QObject* watched, QEvent* event) {
    // The event's type first: a window going away sends itself other events only.
    if (event->type() != QEvent::KeyPress || watched != m_trapped.data() || !OnTop())
        return false;
    auto* window = qobject_cast<QQuickWindow*>(watched);
    if (!window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    const bool backwards =
        key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
    if (key->key() != Qt::Key_Tab && !backwards)
        return false;
    QQuickItem* current = window->activeFocusItem();
    QQuickItem* from = Inside(current) ? current : m_scope.data();
    if (QQuickItem* next = NextInside(m_scope, from, !backwards))
        next->forceActiveFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    // Consumed either way: Tab never leaves an overlay for the page beneath it.
    key->accept();
    return true;
}

} // namespace vantorel
