#pragma once

// Waits that fail the case, and a property read that tolerates a missing item, for tests that drive QML.
//
// Under GoogleTest a failing QTRY_* macro only returns from the function (it reports through QTest, which
// GoogleTest never hears), so the case passes. WAIT_UNTIL spins the event loop until the condition holds and
// fails the case, naming the condition, when it never does. Give window tests generous times: a busy machine
// may take seconds to lay out or paint, and the wait ends as soon as the condition holds.
#include <QQuickItem>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#define WAIT_UNTIL(condition, ms)                                                                                      \
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, ms)) << "waited in vain for " #condition " "

namespace vantorel::test {

// A property of an item that may be missing for a moment (views make their delegates anew when rows change):
// a missing item reads as an empty value instead of crashing the test.
inline QVariant Prop(const QQuickItem* item, const char* name) {
    return item ? item->property(name) : QVariant();
}

} // namespace vantorel::test
