#pragma once

#include <QEvent>
#include <QObject>

#include <functional>

namespace vantorel {

// One refresh of a view model, run on the UI thread's event loop after input and normal posted work: a request
// posts one event at Qt::LowEventPriority, and further requests before it runs add nothing, so a burst of
// notices costs one run after the work that raised them. The pending mark is cleared just before the run, so a
// change made during the run asks for the next one. Give it the view model as parent: a run still pending when
// the view model is destroyed never happens, since Qt drops the events of a destroyed receiver. A failure of
// the run goes to the UI-thread crash handling.
class BackgroundPost final : public QObject {
    Q_OBJECT
public:
    BackgroundPost(std::function<void()> refresh, QObject* parent);

    // Asks for one run; does nothing while one is already pending.
    void Request();
    bool IsPending() const noexcept { return m_pending; }

protected:
    bool event(QEvent* event) override;

private:
    static QEvent::Type RunType();

    std::function<void()> m_refresh;
    bool m_pending = false;
};

} // namespace vantorel
