// The one low-priority refresh that the guide and the Upload tab's bulk card share: requests coalesce into one
// run behind normal posted work, a request made during the run asks for the next one, and a run still pending
// when its owner goes never happens.
#include "viewmodels/BackgroundPost.h"

#include "tests/viewmodels/ViewModelTestSupport.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

namespace vantorel::testing {
namespace {

void Drain() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents();
}

TEST(BackgroundPost, ManyRequestsRunOnceAfterNormalPostedWork) {
    EnsureApp();
    QObject owner;
    QStringList order;
    auto* refresh = new BackgroundPost([&] { order << QStringLiteral("refresh"); }, &owner);
    for (int i = 0; i < 20; ++i)
        refresh->Request();
    EXPECT_TRUE(refresh->IsPending());
    QMetaObject::invokeMethod(&owner, [&] { order << QStringLiteral("normal"); }, Qt::QueuedConnection);
    EXPECT_TRUE(order.isEmpty());
    Drain();
    EXPECT_EQ(order, QStringList({QStringLiteral("normal"), QStringLiteral("refresh")}));
    EXPECT_FALSE(refresh->IsPending());
}

TEST(BackgroundPost, ARequestDuringTheRunAsksForTheNextOne) {
    EnsureApp();
    QObject owner;
    int runs = 0;
    BackgroundPost* refresh = nullptr;
    refresh = new BackgroundPost(
        [&] {
            ++runs;
            // A change made by the first run itself is seen by a second run, not lost.
            if (runs == 1)
                refresh->Request();
            EXPECT_EQ(refresh->IsPending(), runs == 1);
        },
        &owner);
    refresh->Request();
    Drain();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(refresh->IsPending());
}

TEST(BackgroundPost, ARunPendingWhenTheOwnerGoesNeverHappens) {
    EnsureApp();
    int runs = 0;
    auto owner = std::make_unique<QObject>();
    QPointer<BackgroundPost> refresh = new BackgroundPost([&] { ++runs; }, owner.get());
    refresh->Request();
    owner.reset();
    EXPECT_TRUE(refresh.isNull());
    Drain();
    EXPECT_EQ(runs, 0);
}

} // namespace
} // namespace vantorel::testing
