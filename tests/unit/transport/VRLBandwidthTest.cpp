// VRLBandwidthTest.cpp
//
// The process-wide bandwidth limit: upload read sizes, throttled downloads and uploads, and
// lifting the limit while transfers are paused.
#include "TransportTestServer.h"

#include "VRLTestSupport.h"
#include "transport/VRLBandwidthThrottle.h"
#include "transport/VRLInputStream.h"

#include <QElapsedTimer>
#include <QJsonDocument>

using BandwidthTest = TransportTest;

TEST_F(BandwidthTest, UploadReadsTakeAQuarterOfTheLimitAtMost) {
    VRLBandwidthThrottle::reset();
    VRLHTTPRequest::setMaxBandwidthPerSecond(10240);
    auto stream = VRLInputStream::inputStreamWithData(QByteArray(100000, 'x'));
    QByteArray buffer(65536, 0);
    const qint64 first = stream->read(buffer.data(), buffer.size());
    EXPECT_EQ(first, 2560);
    qint64 total = first;
    for (int i = 0; i < 10; ++i) {
        const qint64 got = stream->read(buffer.data(), buffer.size());
        EXPECT_GE(got, 1);
        EXPECT_LE(got, 2560);
        total += got;
    }
    // Past the second's allowance a read still moves one byte, and the transfer is to pause.
    EXPECT_LE(total, 10240 + 7);
    EXPECT_TRUE(VRLBandwidthThrottle::shouldThrottle());

    VRLHTTPRequest::setMaxBandwidthPerSecond(0);
    EXPECT_FALSE(VRLBandwidthThrottle::shouldThrottle());
    EXPECT_EQ(stream->read(buffer.data(), buffer.size()), 65536);
}

TEST_F(BandwidthTest, ThrottledTransfersTakeAtLeastTheirShare) {
    // Lower bounds only: a slow machine can only make these slower.
    VRLBandwidthThrottle::reset();
    VRLHTTPRequest::setMaxBandwidthPerSecond(100 * 1024);
    QElapsedTimer timer;
    timer.start();
    auto download = VRLHTTPRequest::requestWithURL(url("/file?size=409600"));
    ASSERT_EQ(run(download, 30), "finished");
    EXPECT_EQ(download->responseData(), pattern(409600));
    EXPECT_GE(timer.elapsed(), 2000);

    VRLBandwidthThrottle::reset();
    timer.restart();
    auto upload = VRLHTTPRequest::requestWithURL(url("/sink"));
    upload->appendPostData(pattern(409600));
    ASSERT_EQ(run(upload, 30), "finished");
    EXPECT_EQ(QJsonDocument::fromJson(upload->responseData())["length"].toInt(), 409600);
    EXPECT_GE(timer.elapsed(), 2000);
    EXPECT_GT(VRLHTTPRequest::averageBandwidthUsedPerSecond(), 0);
}

TEST_F(BandwidthTest, RemovingTheLimitResumesPausedTransfers) {
    VRLBandwidthThrottle::reset();
    VRLHTTPRequest::setMaxBandwidthPerSecond(2048);
    auto request = VRLHTTPRequest::requestWithURL(url("/file?size=2000000"));
    request->setTimeOutSeconds(0); // would otherwise count the throttled seconds
    bool done = false;
    request->setCompletionBlock([&] { done = true; });
    request->setFailedBlock([&] { done = true; });
    request->startAsynchronous();
    vrlRunMainLoopFor(1.5);
    EXPECT_FALSE(done);
    EXPECT_LT(request->totalBytesRead(), 100000u);
    VRLHTTPRequest::setMaxBandwidthPerSecond(0);
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }, 20));
    EXPECT_EQ(request->responseData(), pattern(2000000));
}
