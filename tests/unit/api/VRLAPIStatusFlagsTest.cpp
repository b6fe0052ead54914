// VRLAPIStatusFlagsTest.cpp
//
// The busy flag and the deferred-work flags alone: one starter among racing callers, what becoming
// idle starts, and the whole fetch-then-commit-then-folders loop. Thread: main thread and workers.
#include "api/VRLAPIStatusFlags.h"
#include "VRLTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Tallies how often each deferred action ran.
struct Counts {
    int updates = 0, commits = 0, paths = 0;
    int total() const { return updates + commits + paths; }
};

VRLAPIStatusFlags::Actions counting(Counts& counts) {
    // Actions are given in the order fetch, commit, folders. The lambdas hold `counts` by
    // reference, so it must outlive the flags.
    return {[&counts] { ++counts.updates; }, [&counts] { ++counts.commits; }, [&counts] { ++counts.paths; }};
}

} // namespace

TEST(APIStatusFlags, OnlyOneOfManyRacingCallersStartsAFetch) {
    Counts counts;
    VRLAPIStatusFlags flags(counting(counts));
    // Twenty rounds repeat the race so that a timing fault has more chances to show.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> started{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 8; ++i)
            callers.emplace_back([&] {
                // Only one of the eight callers gets true from beginListFetch.
                if (flags.beginListFetch()) ++started;
            });
        for (std::thread& caller : callers)
            caller.join();
        EXPECT_EQ(started.load(), 1);
        EXPECT_TRUE(flags.isPerformingOperation());
        EXPECT_TRUE(flags.isUpdateScheduled()); // the seven others, remembered once
        // Clearing the scheduled fetch before going idle keeps leftover work from this round out
        // of the next one.
        flags.scheduleUpdate(false);
        flags.setIsPerformingOperation(false);
    }
}

TEST(APIStatusFlags, BecomingIdleStartsTheDeferredFetchBeforeTheDeferredCommit) {
    struct Case {
        bool update, commit;
        int updates, commits, paths;
    };
    // A scheduled fetch wins over a scheduled commit, a commit alone runs the commit, and with
    // nothing scheduled the folders action runs.
    for (const Case c : {Case{true, true, 1, 0, 0}, {false, true, 0, 1, 0}, {false, false, 0, 0, 1}}) {
        Counts counts;
        VRLAPIStatusFlags flags(counting(counts));
        flags.setIsPerformingOperation(true);
        flags.scheduleUpdate(c.update);
        flags.scheduleCommit(c.commit);
        flags.setIsPerformingOperation(false);
        EXPECT_EQ(counts.total(), 0); // on the main queue, never inside the call
        // The loop waits until something has run, then 0.1 s more to catch a second action that
        // must not run.
        vrlRunMainLoopUntil([&] { return counts.total() > 0; }, 5);
        vrlRunMainLoopFor(0.1);
        EXPECT_EQ(counts.updates, c.updates);
        EXPECT_EQ(counts.commits, c.commits);
        EXPECT_EQ(counts.paths, c.paths);
        // Not cleared by becoming idle: the operation that starts clears its own.
        EXPECT_EQ(flags.isCommitScheduled(), c.commit);
    }
}

TEST(APIStatusFlags, TenFetchRequestsDuringOneFetchGiveOneMoreFetchThenTheCommitThenTheFolders) {
    Counts counts;
    std::vector<std::string> order;
    std::unique_ptr<VRLAPIStatusFlags> flags;
    // Each operation "runs" by ending on the next turn of the loop, as a request would.
    auto fetch = [&] {
        // Fetch and commit start only through their begin calls and then end by posting idle, so
        // each later step begins on a new turn of the loop.
        if (!flags->beginListFetch()) return;
        order.push_back("fetch");
        VRLQueue::main().async([&] { flags->setIsPerformingOperation(false); });
    };
    auto commit = [&] {
        if (!flags->beginCommit()) return;
        order.push_back("commit");
        VRLQueue::main().async([&] { flags->setIsPerformingOperation(false); });
    };
    flags = std::make_unique<VRLAPIStatusFlags>(
        VRLAPIStatusFlags::Actions{fetch, commit, [&] { order.push_back("folders"); }});
    ASSERT_TRUE(flags->beginListFetch());
    order.push_back("fetch");
    // The ten fetches made while busy all fail and collapse into a single deferred fetch.
    for (int i = 0; i < 10; ++i)
        fetch();
    flags->setIsPerformingOperation(false);
    vrlRunMainLoopUntil([&] { return !order.empty() && order.back() == "folders"; }, 5);
    vrlRunMainLoopFor(0.1);
    EXPECT_EQ(order, (std::vector<std::string>{"fetch", "fetch", "commit", "folders"}));
    EXPECT_FALSE(flags->isUpdateScheduled());
    EXPECT_FALSE(flags->isCommitScheduled());
}

TEST(APIStatusFlags, ACommitWithoutListHashWaitsAsDeferredWork) {
    Counts counts;
    VRLAPIStatusFlags flags(counting(counts));
    // Without a list hash the commit does not start; it is scheduled instead and leaves the flags
    // idle.
    EXPECT_FALSE(flags.beginCommit(false));
    EXPECT_FALSE(flags.isPerformingOperation());
    EXPECT_TRUE(flags.isCommitScheduled());
    // Given a hash the commit starts and clears its own scheduled flag.
    EXPECT_TRUE(flags.beginCommit(true));
    EXPECT_FALSE(flags.isCommitScheduled());
}

TEST(APIStatusFlags, WorkPostedBeforeDestructionDoesNotRun) {
    Counts counts;
    auto flags = std::make_unique<VRLAPIStatusFlags>(counting(counts));
    // Going idle posts work to the main queue; destroying the flags before the loop turns must
    // keep that work from running.
    flags->setIsPerformingOperation(false);
    flags.reset();
    vrlRunMainLoopFor(0.2);
    EXPECT_EQ(counts.total(), 0);
}
