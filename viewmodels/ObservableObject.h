#pragma once

#include <QObject>
#include <QString>

#include <cmath>
#include <type_traits>
#include <utility>

namespace vantorel {

// Base of the view models and their rows: a property setter that announces only real changes, through the
// property's own NOTIFY signal (for QML bindings) and then through propertyChanged(name) with the property's
// PascalCase name (for C++ listeners such as the main window and the row models).
class ObservableObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Equality of the setter rule: two NaNs count as equal, so a NaN written twice announces nothing.
    template <class T> static bool SameValue(const T& a, const T& b) {
        if constexpr (std::is_floating_point_v<T>)
            return a == b || (std::isnan(a) && std::isnan(b));
        else
            return a == b;
    }

signals:
    void propertyChanged(const QString& name);

protected:
    // Stores `value` when it differs, then runs `hook` (after the store, before any notice), then emits
    // `notify` and propertyChanged(name). Returns whether the value changed.
    template <class T, class U, class Signal, class Hook>
    bool SetProperty(T& field, U&& value, Signal notify, const char* name, Hook&& hook) {
        if (SameValue<T>(field, static_cast<const T&>(value)))
            return false;
        field = std::forward<U>(value);
        hook();
        Announce(notify, name);
        return true;
    }
    template <class T, class U, class Signal> bool SetProperty(T& field, U&& value, Signal notify, const char* name) {
        return SetProperty(field, std::forward<U>(value), notify, name, [] {});
    }

    // Emits a property's NOTIFY signal and its named notice.
    template <class Signal> void Announce(Signal notify, const char* name) {
        using Class = typename MemberClass<Signal>::Type;
        (static_cast<Class*>(this)->*notify)();
        emit propertyChanged(QString::fromLatin1(name));
    }

private:
    template <class> struct MemberClass;
    template <class C, class R, class... A> struct MemberClass<R (C::*)(A...)> {
        using Type = C;
    };
};

} // namespace vantorel
