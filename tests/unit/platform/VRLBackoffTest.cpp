// The back-off schedule: doubling from the base up to the cap, one schedule per key, a success
// starting afresh, and the test overrides of the base and the cap.
#include "platform/VRLBackoff.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(VRLBackoff, DoublesFromTheBaseUpToTheCapWithoutOverflow) {
    const VRLBackoff::Policy policy{2, 60};
    const struct {
        int failures;
        double seconds;
    } cases[] = {{0, 0}, {1, 2}, {2, 4}, {3, 8}, {5, 32}, {6, 60}, {7, 60}, {1000, 60}, {1 << 20, 60}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(VRLBackoff::delayAfter(c.failures, policy), c.seconds) << c.failures;
}

TEST(VRLBackoff, EachKeyWaitsOnItsOwnAndASuccessStartsAfresh) {
    VRLBackoff backoff(QStringLiteral("test"), {100, 1000});
    EXPECT_FALSE(backoff.isWaiting("/a"));
    EXPECT_FALSE(backoff.nextDueSeconds().has_value());
    EXPECT_DOUBLE_EQ(backoff.failed("/a", "first"), 100);
    EXPECT_DOUBLE_EQ(backoff.failed("/a", "second"), 200);
    EXPECT_DOUBLE_EQ(backoff.failed("/b", "other"), 100);
    EXPECT_EQ(backoff.failures("/a"), 2);
    EXPECT_TRUE(backoff.isWaiting("/a"));
    EXPECT_GT(backoff.remainingSeconds("/a"), 150);
    EXPECT_LE(backoff.remainingSeconds("/a"), 200);
    // The first key due is /b.
    ASSERT_TRUE(backoff.nextDueSeconds().has_value());
    EXPECT_LE(*backoff.nextDueSeconds(), 100);

    EXPECT_TRUE(backoff.succeeded("/a"));
    EXPECT_FALSE(backoff.succeeded("/a"));
    EXPECT_FALSE(backoff.isWaiting("/a"));
    EXPECT_EQ(backoff.failures("/a"), 0);
    EXPECT_DOUBLE_EQ(backoff.failed("/a", "again"), 100);
    backoff.forget("/b");
    EXPECT_FALSE(backoff.isWaiting("/b"));
}

TEST(VRLBackoff, KnowsABoundedNumberOfKeys) {
    VRLBackoff backoff(QStringLiteral("test"), {1000, 1000});
    for (int i = 0; i < 10001; ++i)
        backoff.failed(QString::number(i), "x");
    // The newest key is kept; the one due first made room for it.
    EXPECT_TRUE(backoff.isWaiting("10000"));
    EXPECT_FALSE(backoff.isWaiting("0"));
    EXPECT_TRUE(backoff.isWaiting("1"));
}

TEST(VRLBackoff, TestsMayShortenTheScheduleThroughTheEnvironment) {
    const struct {
        const char* base;
        const char* cap;
        double expectedBase, expectedCap;
    } cases[] = {
        {nullptr, nullptr, 2, 30 * 60},
        {"0.5", "4", 0.5, 4},
        {"abc", "-1", 2, 30 * 60},
        {"10", "3", 10, 10}, // a cap below the base is raised to it
    };
    for (const auto& c : cases) {
        c.base ? setenv("VOREL_BACKOFF_BASE", c.base, 1) : unsetenv("VOREL_BACKOFF_BASE");
        c.cap ? setenv("VOREL_BACKOFF_CAP", c.cap, 1) : unsetenv("VOREL_BACKOFF_CAP");
        const VRLBackoff::Policy policy = VRLBackoff::itemPolicy();
        EXPECT_DOUBLE_EQ(policy.baseSeconds, c.expectedBase);
        EXPECT_DOUBLE_EQ(policy.capSeconds, c.expectedCap);
    }
    unsetenv("VOREL_BACKOFF_BASE");
    unsetenv("VOREL_BACKOFF_CAP");
    EXPECT_DOUBLE_EQ(VRLBackoff::servicePolicy().capSeconds, 5 * 60);
}
