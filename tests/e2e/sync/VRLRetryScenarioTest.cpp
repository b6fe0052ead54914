// VRLRetryScenarioTest.cpp
//
// Failures that repeat, end to end: the agent asks the service again only after a back-off that
// doubles up to its cap, whatever keeps failing (content that never matches, an outage, a refused
// action, an upload the service keeps asking for, a full disk), and syncs once the fault is gone.
// The schedule is shortened for the test (base 1 s, cap 4 s); the gaps between the attempts are
// read from the service's own request log.
#include "SyncScenario.h"

#include "platform/VRLBackoff.h"

#include <QDir>

#include <sys/resource.h>

#include <csignal>

namespace {

constexpr double kBase = 1, kCap = 4;
// The two clocks are the same monotonic clock; this only absorbs rounding.
constexpr double kTolerance = 0.02;

QByteArray jsonString(const QString& text) {
    QByteArray quoted = "\"";
    for (const char c : text.toUtf8())
        quoted += (c == '"' || c == '\\') ? QByteArray("\\") + c : QByteArray(1, c);
    return quoted + "\"";
}

class RetryScenario : public SyncScenario {
protected:
    void SetUp() override {
        SyncScenario::SetUp();
        qputenv("VOREL_BACKOFF_BASE", QByteArray::number(kBase));
        qputenv("VOREL_BACKOFF_CAP", QByteArray::number(kCap));
        // List ticks every second: none of them may add an attempt to a back-off.
        qputenv("VOREL_LIST_INTERVAL", "1");
    }
    void TearDown() override {
        SyncScenario::TearDown();
        qunsetenv("VOREL_BACKOFF_BASE");
        qunsetenv("VOREL_BACKOFF_CAP");
        qunsetenv("VOREL_LIST_INTERVAL");
    }

    // Waits until `count` attempts on `pattern` arrived (false after `seconds`).
    bool waitForAttempts(const QString& pattern, size_t count, double seconds = 90) {
        return waitFor([&] { return arrivals(pattern).size() >= count; }, seconds);
    }

    // Attempt n+1 comes no sooner than the back-off n failures in a row earned: 1, 2, 4, 4... s.
    static void expectBackoffGaps(const std::vector<double>& times, const char* what) {
        for (size_t i = 1; i < times.size(); ++i) {
            const double earned = VRLBackoff::delayAfter(int(i), {kBase, kCap});
            EXPECT_GE(times[i] - times[i - 1], earned - kTolerance)
                << what << ": attempt " << i + 1 << " came " << times[i] - times[i - 1]
                << " s after the one before";
        }
    }

    void clearFaults() { service.admin(QStringLiteral("DELETE"), QStringLiteral("/_admin/fault")); }
};

} // namespace

TEST_F(RetryScenario, ContentThatNeverMatchesItsGCIDIsFetchedAgainOnlyAfterItsBackoff) {
    startService();
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    service.addFault(R"({"route": "/dl/*", "kind": "corrupt", "probability": 1})");
    const QByteArray content = QByteArray("never as announced ").repeated(500);
    servicePut("/never.bin", content);
    const QString pattern = QStringLiteral("/dl/") + gcidText(content);
    ASSERT_TRUE(waitForAttempts(pattern, 6));
    expectBackoffGaps(arrivals(pattern), "download");
    EXPECT_FALSE(QFileInfo::exists(local("/never.bin")));

    clearFaults();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(readFile(local("/never.bin")), content);
    EXPECT_TRUE(agentLog().contains("download '/never.bin' works again")) << "the success resets it";
}

TEST_F(RetryScenario, AnOutageCostsOneListPerStepAndTheWorkMadeMeanwhileGoesUpAfter) {
    startService();
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    service.admin(QStringLiteral("DELETE"), QStringLiteral("/_admin/requests"));
    service.addFault(R"({"route": "/api/0/*", "kind": "status", "status": 503, "probability": 1})");
    writeLocal("/made-during-the-outage.txt", "waits for the service");
    ASSERT_TRUE(waitForAttempts(QStringLiteral("/api/0/extended_list"), 7));
    expectBackoffGaps(arrivals(QStringLiteral("/api/0/extended_list")), "list");
    expectBackoffGaps(arrivals(QStringLiteral("/api/0/commit_actions")), "commit");

    clearFaults();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(serviceGet("/made-during-the-outage.txt"), "waits for the service");
    EXPECT_TRUE(agentLog().contains("'lists' works again"));
}

TEST_F(RetryScenario, AnActionTheServiceRefusesIsSentAgainOnlyAfterItsBackoff) {
    startService();
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    // The service refuses this one action (as it refuses an overlong path) and lists the rest.
    const QString refusal =
        QStringLiteral(R"({"status":"ok","hash":"%1","actions":[{"status":"error",)"
                       R"("fullPath":"/refused.txt","errorNumber":10600,"actionId":"a1"}]})")
            .arg(serviceHash());
    service.addFault(
        R"({"route": "/api/0/commit_actions", "kind": "status", "status": 200, "probability": 1, )"
        R"("body": )" +
        jsonString(refusal) + "}");
    writeLocal("/refused.txt", "refused for now");
    ASSERT_TRUE(waitForAttempts(QStringLiteral("/api/0/commit_actions"), 6));
    expectBackoffGaps(arrivals(QStringLiteral("/api/0/commit_actions")), "commit");
    EXPECT_TRUE(agentLog().contains("refused it (error 10600)"));

    clearFaults();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(serviceGet("/refused.txt"), "refused for now");
}

TEST_F(RetryScenario, AnUploadTheServiceKeepsAskingForGoesAgainOnlyAfterItsBackoff) {
    startService();
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    // Uploads are answered as if kept and then lost: every commit asks for the content again.
    service.addFault(R"({"route": "/upload/0/optimized_upload", "kind": "status", "status": 200, )"
                     R"("body": "{\"status\":\"ok\"}", "probability": 1})");
    writeLocal("/asked-again.bin", QByteArray("uploaded and lost ").repeated(2000));
    ASSERT_TRUE(waitForAttempts(QStringLiteral("/upload/0/optimized_upload"), 5));
    expectBackoffGaps(arrivals(QStringLiteral("/upload/0/optimized_upload")), "upload");

    clearFaults();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(serviceGet("/asked-again.bin"), QByteArray("uploaded and lost ").repeated(2000));
}

TEST_F(RetryScenario, ADownloadThatFindsNoRoomIsResumedWithBackoffOnceThereIsRoom) {
    startService();
    // The agent may write no file past 1 MiB (its log and store stay far below): a download of
    // 3 MiB fails the way a full disk fails, and its partial file stays behind.
    constexpr rlim_t kLimit = 1024 * 1024;
    agentChildSetup = [] {
        std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process
        const rlimit limit{kLimit, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    QByteArray content;
    for (int i = 0; content.size() < 3 * 1024 * 1024; ++i)
        content += QByteArray::number(i) + ' ';
    servicePut("/large.txt", content);
    const QString pattern = QStringLiteral("/dl/") + gcidText(content);
    ASSERT_TRUE(waitForAttempts(pattern, 4));
    expectBackoffGaps(arrivals(pattern), "download without room");
    EXPECT_TRUE(agentLog().contains("File too large")) << "the reason is in the log";
    EXPECT_FALSE(QFileInfo::exists(local("/large.txt")));

    // Room again: the partial file is continued, not fetched from the start.
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(agent->processId(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(readFile(local("/large.txt")), content);
    const VRLJSONValue answers = service.admin(QStringLiteral("GET"), QStringLiteral("/_admin/stats"))
                                     .json()["routes"][QStringLiteral("GET /dl/*")];
    EXPECT_GE(answers["206"].toInt(), 1);
    const QString cache = agentHome->path() + QStringLiteral("/.cache/org.vorel.agent");
    EXPECT_TRUE(QDir(cache + QStringLiteral("/PendingDownloads")).isEmpty(QDir::Files | QDir::Hidden));
}
