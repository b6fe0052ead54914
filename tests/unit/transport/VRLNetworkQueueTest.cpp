// VRLNetworkQueueTest.cpp
//
// Request queues: nothing before `go`, the concurrency limit, handler calls on the main thread,
// the queue-finished call, cancel-all-on-failure and the progress counters.
#include "TransportTestServer.h"

#include "VRLTestSupport.h"
#include "transport/VRLNetworkQueue.h"

#include <QCoreApplication>
#include <QThread>

using QueueTest = TransportTest;

// Adding an operation only queues it: for half a second nothing starts or completes, and both
// counters already count the request.
TEST_F(QueueTest, NothingStartsBeforeGo) {
    auto queue = VRLNetworkQueue::queue();
    auto request = VRLHTTPRequest::requestWithURL(url("/echo"));
    int started = 0;
    request->setStartedBlock([&] { ++started; });
    queue->addOperation(request);
    vrlRunMainLoopFor(0.5);
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(request->complete());
    EXPECT_EQ(queue->requestsCount(), 1);
    EXPECT_EQ(queue->operationCount(), 1);

    bool queueFinished = false;
    // The finish handler is set after the request was queued but before `go`, and it is still
    // called.
    queue->setQueueDidFinishSelector([&](VRLNetworkQueue&) { queueFinished = true; });
    queue->go();
    // Fails the test if the queue never reports its end.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return queueFinished; }));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(request->responseStatusCode(), 200);
    // After the queue ends, the finished request has left both counters.
    EXPECT_EQ(queue->requestsCount(), 0);
    EXPECT_EQ(queue->operationCount(), 0);
}

TEST_F(QueueTest, RunsAtMostTheMaximumAndReportsEveryRequestOnTheMainThread) {
    auto queue = VRLNetworkQueue::queue();
    // Six requests that each take about 0.2 s, with at most two at a time, need at least three
    // rounds, so the running requests overlap and the limit can be seen.
    queue->setMaxConcurrentOperationCount(2);
    int running = 0, mostRunning = 0, finished = 0, queueFinished = 0;
    bool onMain = true;
    // One call off the application's thread makes `onMain` false for good, because the value is
    // ANDed into it.
    auto checkMain = [&] { onMain = onMain && QThread::currentThread() == qApp->thread(); };
    queue->setRequestDidStartSelector([&](const VRLHTTPRequestPtr&) {
        checkMain();
        // `running` goes up on each start and down on each finish, and `mostRunning` keeps its
        // peak, which must not pass 2.
        mostRunning = std::max(mostRunning, ++running);
    });
    queue->setRequestDidFinishSelector([&](const VRLHTTPRequestPtr& request) {
        checkMain();
        --running;
        ++finished;
        EXPECT_EQ(request->responseStatusCode(), 200);
    });
    queue->setQueueDidFinishSelector([&](VRLNetworkQueue&) { ++queueFinished; });
    for (int i = 0; i < 6; ++i)
        queue->addOperation(
            VRLHTTPRequest::requestWithURL(url(QString("/slow?delay=0.2&size=%1").arg(100 + i))));
    EXPECT_EQ(queue->totalBytesToDownload(), 6); // one unit per request without accurate progress
    queue->go();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return queueFinished > 0; }));
    EXPECT_EQ(finished, 6);
    // The queue-finished handler runs once, not once per request.
    EXPECT_EQ(queueFinished, 1);
    EXPECT_LE(mostRunning, 2);
    EXPECT_TRUE(onMain);
    // Each finished request adds its one unit, so the count ends at 6 of 6.
    EXPECT_EQ(queue->bytesDownloadedSoFar(), 6);
}

TEST_F(QueueTest, OneFailureCancelsTheOthersWithCodeFour) {
    // The same three requests are run once with cancel-on-failure and once without.
    for (bool cancelOnFailure : {true, false}) {
        auto queue = VRLNetworkQueue::queue();
        queue->setShouldCancelAllRequestsOnFailure(cancelOnFailure);
        // With two slots, the 401 and the first slow request start together while the third waits.
        // A cancel then reaches one running request and one queued request.
        queue->setMaxConcurrentOperationCount(2);
        std::vector<VRLHTTPRequestPtr> requests{
            VRLHTTPRequest::requestWithURL(url("/status/401")),
            VRLHTTPRequest::requestWithURL(url("/slow?delay=1.5&size=10")),
            VRLHTTPRequest::requestWithURL(url("/slow?delay=1.5&size=10"))};
        std::vector<int> failedCodes;
        int finished = 0, queueFinished = 0;
        queue->setRequestDidFailSelector(
            [&](const VRLHTTPRequestPtr& request) { failedCodes.push_back(int(request->error().code)); });
        queue->setRequestDidFinishSelector([&](const VRLHTTPRequestPtr&) { ++finished; });
        queue->setQueueDidFinishSelector([&](VRLNetworkQueue&) { ++queueFinished; });
        for (const auto& request : requests)
            queue->addOperation(request);
        queue->go();
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return queueFinished > 0; }));
        if (cancelOnFailure) {
            // The 401 is reported first with code 7, then both cancelled requests with code 4.
            // None of them counts as finished.
            EXPECT_EQ(failedCodes, (std::vector<int>{7, 4, 4}));
            EXPECT_EQ(finished, 0);
            EXPECT_EQ(queue->totalBytesToDownload(), 0); // counters zeroed by the cancel
        } else {
            EXPECT_EQ(failedCodes, (std::vector<int>{7}));
            // Without the cancel, the 401 is the only failure and both slow requests finish
            // normally.
            EXPECT_EQ(finished, 2);
        }
    }
}

TEST_F(QueueTest, CancelAllFailsQueuedRequestsThatNeverStarted) {
    auto queue = VRLNetworkQueue::queue();
    std::vector<VRLHTTPRequestPtr> requests;
    int failed = 0, started = 0;
    queue->setRequestDidStartSelector([&](const VRLHTTPRequestPtr&) { ++started; });
    queue->setRequestDidFailSelector([&](const VRLHTTPRequestPtr& request) {
        EXPECT_EQ(request->error().code, 4);
        ++failed;
    });
    for (int i = 0; i < 3; ++i) {
        requests.push_back(VRLHTTPRequest::requestWithURL(url("/echo")));
        queue->addOperation(requests.back());
    }
    // Cancelling a queue that was never started fails each queued request with code 4. The
    // failures arrive through the main loop, so the test runs the loop until all three are in.
    queue->cancelAllOperations();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return failed == 3; }));
    // A later `go` must start none of the cancelled requests. The 0.3 s gives any start a chance
    // to show.
    queue->go();
    vrlRunMainLoopFor(0.3);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(queue->requestsCount(), 0);
    EXPECT_TRUE(queue->operations().empty());
}

TEST_F(QueueTest, AccurateProgressCountsBytesAndReachesTheEnd) {
    // Keeps the last maximum and value the queue sets. The starting value −1 shows a setter that
    // was never called.
    struct Bar : VRLProgressDelegate {
        double max = -1, value = -1;
        void setMaxValue(double v) override { max = v; }
        void setDoubleValue(double v) override { value = v; }
    } downloadBar, uploadBar;
    auto queue = VRLNetworkQueue::queue();
    queue->setShowAccurateProgress(true);
    queue->setDownloadProgressDelegate(&downloadBar);
    queue->setUploadProgressDelegate(&uploadBar);
    // Attaching a delegate sets it to 0 of 1 at once, so progress is given as a fraction.
    EXPECT_EQ(downloadBar.max, 1.0);
    EXPECT_EQ(downloadBar.value, 0.0);
    bool finished = false;
    queue->setQueueDidFinishSelector([&](VRLNetworkQueue&) { finished = true; });
    queue->addOperation(VRLHTTPRequest::requestWithURL(url("/file?size=300000")));
    auto upload = VRLHTTPRequest::requestWithURL(url("/sink"));
    // These 200000 bytes of post data are the whole upload total checked below.
    upload->appendPostData(pattern(200000));
    queue->addOperation(upload);
    queue->go();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return finished; }));
    EXPECT_EQ(queue->totalBytesToUpload(), 200000);
    EXPECT_EQ(queue->bytesUploadedSoFar(), 200000);
    EXPECT_GE(queue->totalBytesToDownload(), 300000); // the sink's short answer counts as well
    EXPECT_EQ(queue->bytesDownloadedSoFar(), queue->totalBytesToDownload());
    // Both bars end at the full maximum of 1.0.
    EXPECT_DOUBLE_EQ(downloadBar.value, 1.0);
    EXPECT_DOUBLE_EQ(uploadBar.value, 1.0);
}
