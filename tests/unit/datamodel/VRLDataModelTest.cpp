// The store and its tasks: isolation between the saving and reading connections, the write task's
// view of its own changes, clearAll and cancelled saving, counting, and the two recoveries
// (corrupt file moved aside; no store at all ends the process).
#include "DataModelTestSupport.h"

#include "datamodel/VRLFileStore.h"
#include "datamodel/VRLSQLite.h"

#include <QFile>

#include <atomic>
#include <future>
#include <thread>

using DataModel = DataModelTest;

TEST_F(DataModel, UnsavedChangesAreInvisibleToReadsUntilTheCommit) {
    // `inserted` tells the main thread the task has written its record. `release` keeps the task,
    // and so its transaction, open until the reads below are done.
    std::promise<void> inserted, release;
    // A shared_future is waited on inside the task's lambda, which is a copy-safe handle on the
    // promise's state.
    std::shared_future<void> released = release.get_future().share();
    model->saveDataWithBlock([&](VRLContext& context) {
        VRLFile::fileWithPath(QStringLiteral("/new.txt"), context)
            ->setFileStatusUp(VRLFileStatusUpPendingUpdateNew);
        ASSERT_EQ(*context.count(VRLPredicate::all()), 1); // the task sees its own insert
        inserted.set_value();
        // Blocks the saving thread here, so the transaction is still uncommitted while the main
        // thread reads.
        released.wait();
    });
    // Without this wait the read could run before the insert and pass trivially.
    inserted.get_future().wait();
    // The write task is open on the saving connection; the reading connection still sees nothing.
    read([](VRLContext& context) {
        EXPECT_EQ(VRLFile::fileWithPath(QStringLiteral("/new.txt"), context, false), nullptr);
        EXPECT_EQ(*context.count(VRLPredicate::all()), 0);
    });
    // 0 here and 1 after the commit shows countUnsyncedFiles reads committed data only.
    EXPECT_EQ(model->countUnsyncedFiles(), 0u);
    release.set_value();
    // An empty write serves as a barrier.
    write([](VRLContext&) {}); // the queue is serial: this runs after the commit
    read([](VRLContext& context) {
        VRLFile* file = VRLFile::fileWithPath(QStringLiteral("/new.txt"), context, false);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->fileStatusUp(), VRLFileStatusUpPendingUpdateNew);
    });
    // The new record is pending upload, so it is the one unsynced file.
    EXPECT_EQ(model->countUnsyncedFiles(), 1u);
}

TEST_F(DataModel, AWriteTaskSeesItsOwnChangesAndDeletions) {
    write([](VRLContext& context) {
        // Creating /d/e also yields a record for /d, which is fetched by path below; with /keep
        // the store holds 3 records.
        VRLFile::folderWithPath(QStringLiteral("/d/e"), context);
        VRLFile::fileWithPath(QStringLiteral("/keep"), context)->setFileStatusDown(2);
    });
    write([](VRLContext& context) {
        VRLFile* keep = VRLFile::fileWithPath(QStringLiteral("/keep"), context, false);
        keep->setFileStatusDown(VRLFileStatusDownPendingDownload);
        // The changed status is found by a query inside the same task before any commit.
        EXPECT_EQ(VRLFile::filesWithStatusDown(VRLFileStatusDownPendingDownload, context, true).size(), 1u);
        VRLFile* d = VRLFile::fileWithPath(QStringLiteral("/d"), context, false);
        VRLFile* e = VRLFile::fileWithPath(QStringLiteral("/d/e"), context, false);
        context.deleteFile(d);
        // The folder's records go with it, in the store and in this task.
        EXPECT_TRUE(d->isDeleted());
        EXPECT_TRUE(e->isDeleted());
        EXPECT_EQ(VRLFile::fileWithPath(QStringLiteral("/d/e"), context, false), nullptr);
        // 3 records minus /d and /d/e leaves only /keep.
        EXPECT_EQ(*context.count(VRLPredicate::all()), 1);
        // A folder made in this task takes its new children with it too.
        VRLFile* x = VRLFile::folderWithPath(QStringLiteral("/x"), context);
        VRLFile* y = VRLFile::fileWithPath(QStringLiteral("/x/y"), context);
        y->setParentFolder(x);
        context.deleteFile(x);
        EXPECT_TRUE(y->isDeleted());
        // x and y were both created and deleted in this task, so the count returns to 1.
        EXPECT_EQ(*context.count(VRLPredicate::all()), 1);
    });
    read([](VRLContext& context) {
        EXPECT_EQ(*context.count(VRLPredicate::all()), 1);
        // Expects the PendingDownload status set in the second task, compared as 1, not the 2
        // written first.
        EXPECT_EQ(VRLFile::fileWithPath(QStringLiteral("/keep"), context, false)->fileStatusDown(), 1);
    });
}

// A fetch inside a write task looks among the task's unsaved records in memory rather than writing
// them first; whatever it returns must be what the store returns once they are written.
TEST_F(DataModel, FetchesMatchUnsavedRecordsAsTheStoreWould) {
    // Two distinct 20-byte gcids, so equality predicates can tell records apart.
    const QByteArray g1(20, '\x11'), g2(20, '\x22');
    const QDateTime noon = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    // The stored baseline: /a with g1, statusDown 1 and size 10; /b with pending size 5 and noon;
    // /unchanged with statusUp 11.
    write([&](VRLContext& context) {
        VRLFile* a = VRLFile::fileWithPath(QStringLiteral("/a"), context);
        a->setGcid(g1);
        a->setFileStatusDown(1);
        a->setFileSize(10);
        VRLFile* b = VRLFile::fileWithPath(QStringLiteral("/b"), context);
        b->setPendingFileSize(5);
        b->setModificationTime(noon);
        VRLFile::fileWithPath(QStringLiteral("/unchanged"), context)->setFileStatusUp(11);
    });
    using Op = VRLPredicate::Operator;
    // Each predicate is evaluated twice below, first over unsaved records in memory and then by
    // the store. Only agreement is required, apart from the three results checked by index.
    const std::pair<const char*, VRLPredicate> cases[] = {
        {"path hash of a new record",
         VRLPredicate::equal(VRLFileField::remotePathHash, VRLFile::hashForPath(QStringLiteral("/C")))},
        {"gcid g1: stored a no longer, new c now", VRLPredicate::equal(VRLFileField::gcid, g1)},
        {"gcid g2", VRLPredicate::equal(VRLFileField::gcid, g2)},
        {"gcid absent", VRLPredicate::equal(VRLFileField::gcid, QByteArray())},
        {"pendingGCID not g1 (absent too)", VRLPredicate::notEqual(VRLFileField::pendingGCID, g1)},
        {"statusDown 1", VRLPredicate::equal(VRLFileField::statusDown, 1)},
        {"statusDown not 1", VRLPredicate::notEqual(VRLFileField::statusDown, 1)},
        {"pendingFileSize absent", VRLPredicate::equal(VRLFileField::pendingFileSize, QVariant())},
        {"pendingFileSize present", VRLPredicate::notEqual(VRLFileField::pendingFileSize, QVariant())},
        {"pendingFileSize > 4", VRLPredicate::compare(VRLFileField::pendingFileSize, Op::Greater, 4)},
        {"modified before noon", VRLPredicate::compare(VRLFileField::modificationTime, Op::Less, noon)},
        {"modified at or after noon",
         VRLPredicate::compare(VRLFileField::modificationTime, Op::GreaterOrEqual, noon)},
        {"small and new", VRLPredicate::compare(VRLFileField::fileSize, Op::LessOrEqual, 10) &&
                              VRLPredicate::equal(VRLFileField::statusUp, 11)},
        {"folder or g2",
         VRLPredicate::equal(VRLFileField::isFolder, true) || VRLPredicate::equal(VRLFileField::gcid, g2)},
        {"not /a", VRLPredicate::notEqual(VRLFileField::remotePath, QStringLiteral("/a"))},
        {"statusDown 5: written early, changed after", VRLPredicate::equal(VRLFileField::statusDown, 5)},
        {"every record", VRLPredicate::all()},
    };
    write([&](VRLContext& context) {
        // Stored records changed in memory, new records, one new record gone with its deleted folder.
        VRLFile* a = VRLFile::fileWithPath(QStringLiteral("/a"), context, false);
        a->setGcid(g2);
        a->setFileStatusDown(0);
        VRLFile* b = VRLFile::fileWithPath(QStringLiteral("/b"), context, false);
        b->setPendingFileSize(std::nullopt);
        b->setModificationTime(noon.addMSecs(-1));
        b->setFileStatusUp(11);
        // A new record that matches g1, statusDown 1 and pendingFileSize > 4 (7), so those
        // predicates must find it among the unsaved records.
        VRLFile* c = VRLFile::fileWithPath(QStringLiteral("/c"), context);
        c->setGcid(g1);
        c->setPendingGCID(g1);
        c->setFileStatusDown(1);
        c->setFileSize(3);
        c->setPendingFileSize(7);
        c->setFileStatusUp(11);
        VRLFile::folderWithPath(QStringLiteral("/d"), context);
        VRLFile* e = VRLFile::fileWithPath(QStringLiteral("/e"), context);
        // A nonzero objectID shows /e already has a store row, holding statusDown 0. The change to
        // 5 exists only in memory, which is what the "written early, changed after" case tests.
        ASSERT_NE(e->objectID(), 0); // written now, with statusDown 0
        e->setFileStatusDown(5);
        const auto paths = [&](const VRLPredicate& predicate) {
            QStringList found;
            const auto records = context.fetch(predicate);
            for (VRLFile* file : *records)
                found << file->remotePath();
            found.sort();
            return found;
        };
        std::vector<QStringList> unsaved;
        for (const auto& [name, predicate] : cases) {
            // A predicate that could not be decided in memory would force a write before the
            // fetch, and then both passes would just read the store.
            ASSERT_TRUE(predicate.isDecidableInMemory()) << name;
            unsaved.push_back(paths(predicate));
        }
        ASSERT_TRUE(context.count(VRLPredicate::all())); // everything written: the store alone answers now
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(unsaved[i], paths(cases[i].second)) << cases[i].first;
        // Case 1 (gcid g1): /a has moved to g2 and /c is new with g1, so only /c matches.
        EXPECT_EQ(unsaved[1], QStringList{QStringLiteral("/c")});
        // Case 15 (statusDown 5): only /e, whose stored row still says 0.
        EXPECT_EQ(unsaved[15], QStringList{QStringLiteral("/e")});
        // Case 16 (every record): /a, /b, /unchanged, /c, /d and /e.
        EXPECT_EQ(unsaved[16].size(), 6);
    });
}

// A task's changes are one transaction: a store error anywhere in it (a full store, which SQLite
// answers by rolling the transaction back itself; a refused write; a refused delete) keeps nothing
// of it, not even what it changes after the error, and its completion is told so.
TEST_F(DataModel, AWriteTaskThatFailsOnTheWayKeepsNothingAndItsCompletionKnows) {
    struct Case {
        const char* name;
        // Run as a separate committed task before the failing one, so it applies to the saving
        // connection.
        const char* setUp;                            // SQL on the saving connection before the task
        std::function<void(VRLContext&)> failingStep; // the step of the task the store refuses
    };
    const Case cases[] = {
        {"full store", "PRAGMA max_page_count = 1", // no page more than the store has now
         [](VRLContext& context) {
             // 200 records with names over 100 characters need more pages than the cap allows.
             for (int i = 0; i < 200; ++i)
                 VRLFile::fileWithPath(QStringLiteral("/new-%1-%2").arg(i).arg(QString(100, 'n')), context);
             // count() writes pending records first; a failed write leaves it without a value.
             EXPECT_FALSE(context.count(VRLPredicate::all())); // written out: the store is full
         }},
        {"refused write",
         "CREATE TEMP TRIGGER refuse BEFORE INSERT ON VRLFile BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [](VRLContext& context) {
             VRLFile::fileWithPath(QStringLiteral("/new"), context);
             EXPECT_FALSE(context.count(VRLPredicate::all()));
         }},
        {"refused delete",
         "CREATE TEMP TRIGGER refuse BEFORE DELETE ON VRLFile BEGIN SELECT RAISE(ABORT, 'refused'); END",
         [](VRLContext& context) {
             context.deleteFile(VRLFile::fileWithPath(QStringLiteral("/c"), context, false));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own store file, named after the case, so a trigger or page cap from
        // one case cannot reach the next.
        model =
            std::make_unique<VRLDataModel>(root + QStringLiteral("/%1.db").arg(QString::fromLatin1(c.name)));
        ASSERT_TRUE(write([](VRLContext& context) {
            for (const char* path : {"/a", "/b", "/c"})
                VRLFile::fileWithPath(QString::fromLatin1(path), context);
        }));
        ASSERT_TRUE(write([&](VRLContext& context) { ASSERT_TRUE(context.connection().exec(c.setUp)); }));

        // committed starts true, so the later check proves the completion actually reported false.
        bool done = false, committed = true;
        model->saveDataWithBlock(
            [&](VRLContext& context) {
                VRLFile::fileWithPath(QStringLiteral("/a"), context, false)->setFileStatusUp(10);
                c.failingStep(context);
                EXPECT_TRUE(context.failure());
                // Changed after the error: kept neither (a write now would commit on its own).
                if (VRLFile* b = VRLFile::fileWithPath(QStringLiteral("/b"), context, false))
                    b->setFileStatusUp(12);
            },
            [&](bool kept) {
                committed = kept;
                done = true;
            });
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }));
        EXPECT_FALSE(committed);
        read([](VRLContext& context) {
            EXPECT_EQ(*context.count(VRLPredicate::all()), 3);
            // None of the three records keeps a nonzero statusUp, so neither /a's 10 from before
            // the error nor /b's 12 from after it survived.
            EXPECT_EQ(*context.count(VRLPredicate::notEqual(VRLFileField::statusUp, 0)), 0);
        });
        // The next task starts afresh and commits.
        EXPECT_TRUE(write([](VRLContext& context) {
            VRLFile::fileWithPath(QStringLiteral("/a"), context, false)->setFileStatusUp(10);
        }));
        // /a with statusUp 10 is the only unsynced record.
        EXPECT_EQ(model->countUnsyncedFiles(), 1u);
    }
}

// Without its transaction every write of a task would commit on its own: such a task never runs.
TEST_F(DataModel, AWriteTaskWhoseTransactionCannotBeOpenedDoesNotRun) {
    ASSERT_TRUE(
        write([](VRLContext& context) { ASSERT_TRUE(context.connection().exec("PRAGMA query_only = 1")); }));
    // ran and committed start opposite to what is expected, so both checks prove something
    // happened.
    bool ran = false, done = false, committed = true;
    model->saveDataWithBlock(
        [&](VRLContext& context) {
            ran = true;
            VRLFile::fileWithPath(QStringLiteral("/a"), context);
        },
        [&](bool kept) {
            committed = kept;
            done = true;
        });
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(committed);
    // No record exists, so nothing was written outside a transaction either.
    read([](VRLContext& context) { EXPECT_EQ(*context.count(VRLPredicate::all()), 0); });
}

TEST_F(DataModel, CountsUnsyncedRecordsOnly) {
    EXPECT_EQ(model->countUnsyncedFiles(), 0u);
    write([](VRLContext& context) {
        VRLFile::fileWithPath(QStringLiteral("/synced"), context);
        // PendingDelete counts as unsynced, while /synced with its default statuses does not,
        // giving 1.
        VRLFile::fileWithPath(QStringLiteral("/deleted"), context)
            ->setFileStatusUp(VRLFileStatusUpPendingDelete);
    });
    EXPECT_EQ(model->countUnsyncedFiles(), 1u);
    write([](VRLContext& context) {
        // A nonzero down status counts too, giving 2.
        VRLFile::fileWithPath(QStringLiteral("/down"), context)->setFileStatusDown(21);
    });
    EXPECT_EQ(model->countUnsyncedFiles(), 2u);
}

TEST_F(DataModel, WriteTasksAfterClearAllNeverRunUntilLoggedIn) {
    write([](VRLContext& context) {
        // Each path creates a folder and its child, e.g. /f0 and /f0/g, for 40 records.
        for (int i = 0; i < 20; ++i)
            VRLFile::folderWithPath(QStringLiteral("/f%1/g").arg(i), context);
    });
    std::atomic<bool> readFinished{false};
    std::atomic<bool> readSawRecords{false};
    // A read submitted before clearAll finishes before the first record is deleted.
    model->asyncReadDataWithBlock([&](VRLContext& context) {
        // The 200 ms sleep keeps this read running while clearAll is submitted; seeing all 40
        // records shows clearAll waited for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        readSawRecords = *context.count(VRLPredicate::all()) == 40;
        readFinished = true;
    });
    bool cleared = false;
    model->clearAll([&](bool) { cleared = true; });
    bool droppedRan = false, droppedCompleted = false;
    // Submitted after clearAll and before reportLoggedIn, so it is dropped: neither its task nor
    // its completion may run.
    model->saveDataWithBlock(
        [&](VRLContext& context) {
            droppedRan = true;
            VRLFile::fileWithPath(QStringLiteral("/after-clear"), context);
        },
        [&](bool) { droppedCompleted = true; });
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return cleared; }, 30));
    EXPECT_TRUE(readFinished);
    EXPECT_TRUE(readSawRecords);
    model->reportLoggedIn();
    bool resumed = false;
    model->saveDataWithBlock([](VRLContext&) {}, [&](bool) { resumed = true; });
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return resumed; }, 30));
    // Extra main-loop time lets a late completion of the dropped task surface before the checks.
    vrlRunMainLoopFor(0.1);
    EXPECT_FALSE(droppedRan);
    EXPECT_FALSE(droppedCompleted);
    read([](VRLContext& context) { EXPECT_EQ(*context.count(VRLPredicate::all()), 0); });
    EXPECT_EQ(model->countUnsyncedFiles(), 0u);
}

TEST_F(DataModel, CompletionRunsOnTheMainThreadEvenWhenNothingChanged) {
    const auto mainThread = std::this_thread::get_id();
    std::thread::id completionThread, taskThread;
    bool done = false, committed = false;
    model->saveDataWithBlock(
        [&](VRLContext& context) {
            taskThread = std::this_thread::get_id();
            // A task with no changes still reports committed.
            EXPECT_FALSE(context.hasChanges());
        },
        [&](bool kept) {
            completionThread = std::this_thread::get_id();
            committed = kept;
            done = true;
        });
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }));
    EXPECT_TRUE(committed);
    EXPECT_EQ(completionThread, mainThread);
    EXPECT_NE(taskThread, mainThread);
}

TEST_F(DataModel, NestedSynchronousReadJoinsTheRunningReadTask) {
    int inner = -1;
    read([&](VRLContext&) {
        // If this nested read queued behind the outer one, the outer read could not finish; it
        // must run inside the running read and see the empty store.
        model->syncReadDataWithBlock(
            [&](VRLContext& context) { inner = *context.count(VRLPredicate::all()); });
    });
    EXPECT_EQ(inner, 0);
}

TEST_F(DataModel, RecordsLiveOnlyForTheirTask) {
    write([](VRLContext& context) { VRLFile::fileWithPath(QStringLiteral("/a"), context); });
    VRLFile* first = nullptr;
    VRLFile* second = nullptr;
    write([&](VRLContext& context) {
        first = VRLFile::fileWithPath(QStringLiteral("/a"), context, false);
        first->setFileStatusUp(10);
    });
    write([&](VRLContext& context) {
        second = VRLFile::fileWithPath(QStringLiteral("/a"), context, false);
        // The second task sees the 10 committed by the first through its own record.
        EXPECT_EQ(second->fileStatusUp(), 10);
    });
    // The pointers are only compared with null; records belong to their task and are not used
    // after it.
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
}

TEST(DataModelStore, CorruptStoreIsMovedAsideAndTheListHashCleared) {
    const QString dir = vrlTestHome() + QStringLiteral("/corrupt");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/vorel.db");
    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // 8192 'x' bytes are not a SQLite file, so opening it must fail.
    garbage.write(QByteArray(8192, 'x'));
    garbage.close();
    // A known hash makes its clearing observable.
    VRLSettingsFactory::sharedInstance().setLatestHash(QStringLiteral("hash-before"));

    VRLDataModel model(path);
    EXPECT_EQ(model.countUnsyncedFiles(), 0u);
    EXPECT_TRUE(VRLSettingsFactory::sharedInstance().latestHash().isNull());
    const QStringList aside = QDir(dir).entryList({QStringLiteral("vorel.db.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile moved(dir + QLatin1Char('/') + aside.front());
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    // The bad file is moved aside unchanged, not rewritten.
    EXPECT_EQ(moved.readAll(), QByteArray(8192, 'x'));

    // The new store works and keeps what is written.
    bool done = false;
    model.saveDataWithBlock(
        [](VRLContext& context) {
            VRLFile::fileWithPath(QStringLiteral("/x"), context)->setFileStatusUp(11);
        },
        [&](bool) { done = true; });
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }));
    EXPECT_EQ(model.countUnsyncedFiles(), 1u);
}

TEST(DataModelStore, DamageInsideAReadableStoreIsFoundAtOpen) {
    const QString dir = vrlTestHome() + QStringLiteral("/damaged");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/vorel.db");
    {
        VRLDataModel model(path);
        bool done = false;
        model.saveDataWithBlock(
            [](VRLContext& context) {
                // 3000 records make the file larger than 40 pages, so a middle page can be damaged
                // while the header survives.
                for (int i = 0; i < 3000; ++i)
                    VRLFile::fileWithPath(QStringLiteral("/file-%1").arg(i), context)->setFileStatusUp(11);
            },
            [&](bool) { done = true; });
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }));
    }
    // The header and the first pages stay intact: only a page in the middle of the file is overwritten.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_GT(file.size(), 40 * 4096);
    // Offset 30 × 4096 = 122880 overwrites page 31 when pages are 4096 bytes, SQLite's default.
    file.seek(30 * 4096);
    file.write(QByteArray(4096, '\x5a'));
    file.close();
    VRLSettingsFactory::sharedInstance().setLatestHash(QStringLiteral("hash-before"));

    VRLDataModel reopened(path);
    // The 3000 pending records are gone, so the damaged file was replaced, not repaired.
    EXPECT_EQ(reopened.countUnsyncedFiles(), 0u); // a fresh store; the list and the scan rebuild it
    EXPECT_TRUE(VRLSettingsFactory::sharedInstance().latestHash().isNull());
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("vorel.db.corrupt-*")}, QDir::Files).size(), 1);
}

TEST(DataModelStore, AHealthyStoreIsKeptWithItsRecords) {
    const QString dir = vrlTestHome() + QStringLiteral("/healthy");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/vorel.db");
    VRLSettingsFactory::sharedInstance().setLatestHash(QStringLiteral("kept"));
    {
        VRLDataModel model(path);
        bool done = false;
        model.saveDataWithBlock(
            [](VRLContext& context) {
                VRLFile::fileWithPath(QStringLiteral("/x"), context)->setFileStatusUp(11);
            },
            [&](bool) { done = true; });
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }));
    }
    VRLDataModel reopened(path);
    EXPECT_EQ(reopened.countUnsyncedFiles(), 1u);
    EXPECT_EQ(VRLSettingsFactory::sharedInstance().latestHash(), QStringLiteral("kept"));
    // A readable store is neither moved aside nor reset: its record and the hash both stay.
    EXPECT_TRUE(QDir(dir).entryList({QStringLiteral("*.corrupt-*")}).isEmpty());
}

TEST(DataModelStoreDeathTest, NoStoreAtAllEndsTheProcess) {
    // The threadsafe style re-runs the test binary for the death test, which avoids forking a
    // process that already runs the model's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A regular file sits where the store's folder should be, so no store file can be created
    // under it.
    const QString blocker = vrlTestHome() + QStringLiteral("/not-a-folder");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The child must exit with code 1 and write a message matching "Unresolved error" to standard
    // error.
    EXPECT_EXIT(
        {
            VRLDataModel model(blocker + QStringLiteral("/vorel.db"));
            model.countUnsyncedFiles();
        },
        ::testing::ExitedWithCode(1), "Unresolved error");
}
