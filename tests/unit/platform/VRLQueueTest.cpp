// Serial queues, the main queue and dispatch timers.
#include "platform/VRLDispatchTimer.h"
#include "platform/VRLQueue.h"
#include "VRLTestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

// Posts 100 jobs. Because the queue is serial, the empty sync returns only after all of them have
// run, so it acts as a barrier before order is checked. otherThread stays true only if no job ran
// on the main thread.
TEST(VRLQueue, RunsWorkInOrderOnItsOwnThread) {
    VRLQueue queue(QStringLiteral("test"));
    std::mutex lock;
    std::vector<int> order;
    std::atomic<bool> otherThread{true};
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            std::lock_guard guard(lock);
            order.push_back(i);
            otherThread = otherThread && QThread::currentThread() != QCoreApplication::instance()->thread();
        });
    ASSERT_TRUE(queue.sync([] {}));
    std::lock_guard guard(lock);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(otherThread);
}

TEST(VRLQueue, SyncRefusesToWaitForItself) {
    VRLQueue queue(QStringLiteral("self"));
    bool inner = true;
    bool ran = false;
    // A sync issued from inside the queue's own job returns false and never runs its block,
    // instead of waiting for itself forever.
    queue.sync([&] { inner = queue.sync([&] { ran = true; }); });
    EXPECT_FALSE(inner);
    EXPECT_FALSE(ran);
}

TEST(VRLQueue, MainQueueRunsOnTheMainThreadAndAfterWaits) {
    VRLQueue queue(QStringLiteral("worker"));
    std::atomic<bool> onMain{false};
    std::atomic<bool> done{false};
    queue.async([&] {
        VRLQueue::main().after(0.2, [&] {
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            done = true;
        });
    });
    // 0.05 seconds is well short of the 0.2-second delay, so the block must not have run yet; the
    // loop then waits up to 5 seconds for it.
    vrlRunMainLoopFor(0.05);
    EXPECT_FALSE(done);
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done.load(); }, 5));
    EXPECT_TRUE(onMain);
}

TEST(VRLDispatchTimer, FirstFiringIsImmediateAndCancelIsFinal) {
    std::atomic<int> count{0};
    auto timer = CreateDispatchTimer(60ull * 1000000000ull, 1000000000ull, VRLQueue::main(), [&] { ++count; });
    ASSERT_TRUE(timer);
    // The first firing has to arrive within 2 seconds. After cancel, 0.2 more seconds of the main
    // loop must not add a second one.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return count.load() == 1; }, 2));
    timer->cancel();
    EXPECT_TRUE(timer->isCancelled());
    vrlRunMainLoopFor(0.2);
    EXPECT_EQ(count.load(), 1);
}

TEST(VRLDispatchTimer, RepeatsOnAQueueUntilCancelled) {
    VRLQueue queue(QStringLiteral("timer"));
    std::atomic<int> count{0};
    std::atomic<bool> onQueue{true};
    auto timer = CreateDispatchTimer(20ull * 1000000ull, 0, queue, [&] {
        onQueue = onQueue && queue.isCurrent();
        ++count;
    });
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return count.load() >= 3; }, 5));
    timer->cancel();
    // The empty sync waits out any firing already running on the queue, so atCancel includes it,
    // and the following 0.1 seconds must add none.
    queue.sync([] {});
    const int atCancel = count.load();
    vrlRunMainLoopFor(0.1);
    EXPECT_EQ(count.load(), atCancel);
    EXPECT_TRUE(onQueue);
}
