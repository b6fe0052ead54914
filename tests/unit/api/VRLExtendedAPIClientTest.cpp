// VRLExtendedAPIClientTest.cpp
//
// The list fetch against the real reference service: the URL, what is stored and when, the
// deltas, error answers and the deferred-work loop. Thread: main thread.
#include "VRLAPIClientFixture.h"
#include "json/VRLJSONReader.h"

namespace {

QStringList paths(const std::vector<VRLJSONValue>& entries) {
    QStringList out;
    for (const VRLJSONValue& entry : entries)
        out << entry["fullPath"].toString();
    return out;
}

} // namespace

// With the base URL read from VOREL_API_URL, set here before any call, an empty hash adds no query
// at all and a stored hash becomes the "hash" parameter. The third check reads the fully encoded
// query: "&" and "#" inside a hash are percent-encoded, so they neither split the query nor start
// a fragment. Port 1 is harmless because extendedListURL only builds the URL.
TEST(ExtendedListURL, CarriesTheHashOnlyWhenOneIsStored) {
    qputenv("VOREL_API_URL", "http://127.0.0.1:1/api/0/");
    EXPECT_EQ(VRLExtendedAPIClient::extendedListURL(QString()).toString(),
              QStringLiteral("http://127.0.0.1:1/api/0/extended_list"));
    EXPECT_EQ(VRLExtendedAPIClient::extendedListURL(QStringLiteral("r12.ab")).toString(),
              QStringLiteral("http://127.0.0.1:1/api/0/extended_list?hash=r12.ab"));
    EXPECT_EQ(VRLExtendedAPIClient::extendedListURL(QStringLiteral("a&b#c")).query(QUrl::FullyEncoded),
              QStringLiteral("hash=a%26b%23c"));
}

// The expected order puts live entries first, with a parent path ahead of paths under it. Deleted
// entries come last, and a deleted child ("/A/c") comes before its deleted folder ("/A").
TEST(EntryOrder, LiveFoldersBeforeContentsThenDeletedContentsBeforeFolders) {
    const char* entries[] = {R"({"fullPath": "/B/x"})", R"({"fullPath": "/a"})", R"({"fullPath": "/b"})",
                             R"({"fullPath": "/A/c", "deleted": true})",
                             R"({"fullPath": "/A", "deleted": true})"};
    // The indexes start in ascending order because std::next_permutation returns false after the
    // last lexicographic permutation. Starting from 0..4 therefore visits all 120 orders of the
    // five entries.
    std::vector<int> order{0, 1, 2, 3, 4};
    do { // every input order gives the same output
        QByteArray text = "[";
        for (int i : order)
            text += QByteArray(entries[i]) + (i == order.back() ? "" : ",");
        std::vector<VRLJSONValue> list;
        const VRLJSONValue array = *VRLJSONReader::parse(text + "]");
        for (const VRLJSONValue& entry : array)
            list.push_back(entry);
        // entryPrecedes is used as the less-than of a stable sort. Since every permutation must
        // give the same result, it has to order any two of these five entries strictly, leaving no
        // ties for the input order to decide.
        std::stable_sort(list.begin(), list.end(), &VRLExtendedAPIClient::entryPrecedes);
        // ASSERT stops at the first failing permutation and prints the JSON text that produced it.
        ASSERT_EQ(paths(list), (QStringList{"/a", "/b", "/B/x", "/A/c", "/A"})) << text.constData();
    } while (std::next_permutation(order.begin(), order.end()));
}

// Only the exact lowercase strings map to a status. A different case ("OK"), a number instead of a
// string, and a missing member all give VRLAPIStatusError.
TEST(ServiceStatus, UnknownOrMissingStatusIsAnError) {
    struct Case {
        const char* answer;
        VRLAPIStatus status;
    };
    for (const Case c : {Case{R"({"status":"ok"})", VRLAPIStatusOK},
                         {R"({"status":"nochange"})", VRLAPIStatusNoChange},
                         {R"({"status":"oldgcidmismatch"})", VRLAPIStatusOldGCIDMismatch},
                         {R"({"status":"updateneeded"})", VRLAPIStatusUpdateNeeded},
                         {R"({"status":"OK"})", VRLAPIStatusError},
                         {R"({"status":0})", VRLAPIStatusError},
                         {R"({})", VRLAPIStatusError}})
        EXPECT_EQ(VRLExtendedAPIClient::statusFromDictionary(*VRLJSONReader::parse(c.answer)), c.status)
            << c.answer;
}

// With applyAtOnce cleared, the fixture's data model receives the list but does not finish
// applying it until finishApplying is called. That lets the test look at the settings between
// delivery and application.
TEST_F(APIClientTest, FirstListStoresHashHostsAndSpaceOnlyAfterTheDataModelApplied) {
    signIn();
    service.put(QStringLiteral("/Docs/b.txt"), "bb");
    service.put(QStringLiteral("/a.txt"), "a");
    applyAtOnce = false;
    client->updateFileList();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return listsApplied == 1; }, 20));
    // "/Docs" appears though only files were put, so the service lists the parent folder as an
    // entry of its own, ahead of its contents.
    EXPECT_EQ(paths(lastEntries), (QStringList{"/a.txt", "/Docs", "/Docs/b.txt"}));
    auto& settings = VRLSettingsFactory::sharedInstance();
    EXPECT_TRUE(settings.latestHash().isNull()); // not before the list is applied
    EXPECT_TRUE(client->isPerformingOperation());
    // 3 is the two bytes of "bb" plus the one byte of "a". Space, quota and host list are already
    // stored while the hash still waits.
    EXPECT_EQ(settings.spaceUsed().toLongLong(), 3);
    EXPECT_GT(settings.spaceQuota().toLongLong(), 0);
    ASSERT_TRUE(settings.downloadsHostList());
    // The host entries keep the "__GCID__" placeholder as the service sent it.
    EXPECT_TRUE(settings.downloadsHostList()->value(0).contains(QStringLiteral("__GCID__")));

    // Only once the data model has finished does the client store the hash and go on to the
    // download step, counted once here.
    finishApplying();
    waitUntilIdle();
    EXPECT_EQ(settings.latestHash(), serviceHash());
    EXPECT_EQ(pendingDownloadCalls, 1);
}

// The second fetch sends the stored hash, so the service answers "nochange". The sentinel figures
// 111, 222 and the single host show that such an answer writes none of them. The download step
// still runs (pendingDownloadCalls reaches 2) while no second list is applied.
TEST_F(APIClientTest, NoChangeLeavesEveryStoredFigureAlone) {
    signIn();
    service.put(QStringLiteral("/a.txt"), "a");
    fetchList();
    auto& settings = VRLSettingsFactory::sharedInstance();
    const QString hash = settings.latestHash();
    settings.setSpaceUsed(111);
    settings.setSpaceQuota(222);
    settings.setDownloadsHostList(QStringList{QStringLiteral("http://h/__GCID__")});
    fetchList();
    EXPECT_EQ(listsApplied, 1);
    EXPECT_EQ(pendingDownloadCalls, 2);
    EXPECT_EQ(settings.latestHash(), hash);
    EXPECT_EQ(settings.spaceUsed().toInt(), 111);
    EXPECT_EQ(settings.spaceQuota().toInt(), 222);
    EXPECT_EQ(settings.downloadsHostList(), QStringList{QStringLiteral("http://h/__GCID__")});
}

// After the first whole list, the fetch with the stored hash returns only the new file and the
// deletions. They arrive in entryPrecedes order: live entry, then the deleted file, then its
// deleted folder.
TEST_F(APIClientTest, ListWithHashBringsOnlyWhatChangedIncludingDeletions) {
    signIn();
    service.put(QStringLiteral("/keep.txt"), "k");
    service.put(QStringLiteral("/gone/x.txt"), "x");
    fetchList();
    service.put(QStringLiteral("/new.txt"), "n");
    // Deleting the folder through the admin route of the test user makes both the folder and its
    // file come back as deleted entries.
    service.admin(
        QStringLiteral("POST"),
        QStringLiteral("/_admin/delete?user=%1&path=/gone").arg(QLatin1String(VRLServiceFixture::kEmail)));
    fetchList();
    ASSERT_EQ(listsApplied, 2);
    EXPECT_EQ(paths(lastEntries), (QStringList{"/new.txt", "/gone/x.txt", "/gone"}));
    EXPECT_TRUE(lastEntries.back()["deleted"].toBool());
    EXPECT_EQ(VRLSettingsFactory::sharedInstance().latestHash(), serviceHash());
}

// A hash the service never issued is refused with code 10501 through the failure handler; the
// success handler fails the test if it is ever called. This direct call leaves the stored hash in
// place, as the checks in the loop below show.
TEST_F(APIClientTest, ErrorAnswersEndTheFetchAndKeepTheHash) {
    signIn();
    auto& settings = VRLSettingsFactory::sharedInstance();
    settings.setLatestHash(QStringLiteral("never-issued"));
    std::optional<VRLError> failure;
    client->getExtendedListWithHash(
        settings.latestHash(), [](VRLAPIStatus, const QString&, const std::vector<VRLJSONValue>&) { FAIL(); },
        [&](const VRLError& error) { failure = error; });
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return failure.has_value(); }, 20));
    EXPECT_EQ(failure->domain, QStringLiteral("Vorel Server Error"));
    EXPECT_EQ(failure->code, 10501);

    // Through the loop: an answer that is no JSON, a status no list has. A failed list holds the
    // next list, and the commit lists are followed by, until its back-off has passed; the client
    // then asks again by itself.
    int failedLists = 0;
    // Each body becomes the next list answer. Only the first round starts a fetch; the second
    // round's request is the one the client sends by itself after the back-off.
    for (const QByteArray& body :
         {QByteArray("<html>busy</html>"), QByteArray(R"({"status":"uploadneeded"})")}) {
        answerListWith(body);
        if (failedLists == 0) client->updateFileList();
        ++failedLists;
        // The fault count on the list route equals failedLists once each planted answer has been
        // served.
        ASSERT_TRUE(vrlRunMainLoopUntil(
            [&] { return service.faultFiredCount(QStringLiteral("/api/0/extended_list")) == failedLists; },
            20))
            << body.constData();
        waitUntilIdle();
        EXPECT_FALSE(client->isPerformingOperation()) << body.constData();
        EXPECT_TRUE(client->isCommitScheduled()) << "the deferred commit waits too: " << body.constData();
        EXPECT_EQ(settings.latestHash(), QStringLiteral("never-issued"));
        // Asked for at once, it is not sent (it would be answered and applied).
        client->updateFileList();
        EXPECT_FALSE(client->isPerformingOperation());
    }
    // Neither the non-JSON body nor the "uploadneeded" status ever reaches the data model.
    EXPECT_EQ(listsApplied, 0);
}

// Unlike the direct call above, a 10501 answer during a fetch clears the stored hash. The
// following fetch then goes without a hash and receives the whole list.
TEST_F(APIClientTest, UnknownListHashIsDroppedSoTheNextListIsWhole) {
    signIn();
    service.put(QStringLiteral("/a.txt"), "a");
    auto& settings = VRLSettingsFactory::sharedInstance();
    settings.setLatestHash(QStringLiteral("never-issued"));
    fetchList(); // refused with 10501
    EXPECT_FALSE(client->isPerformingOperation());
    EXPECT_TRUE(settings.latestHash().isNull());
    EXPECT_EQ(listsApplied, 0);

    fetchList(); // without a hash: the whole list
    ASSERT_EQ(listsApplied, 1);
    EXPECT_EQ(paths(lastEntries), QStringList{QStringLiteral("/a.txt")});
    EXPECT_EQ(settings.latestHash(), serviceHash());
}

// The answer has no host list and no quota. The host list becomes empty (nullopt) while the quota
// keeps its earlier 5000; the space used and the hash are taken from the answer.
TEST_F(APIClientTest, AnswerWithoutHostListClearsItButKeepsTheQuota) {
    signIn();
    auto& settings = VRLSettingsFactory::sharedInstance();
    settings.setSpaceQuota(5000);
    settings.setDownloadsHostList(QStringList{QStringLiteral("http://old/__GCID__")});
    answerListWith(R"({"status":"ok","hash":"h1","contents":[],"spaceUsed":7})");
    fetchList();
    EXPECT_FALSE(settings.downloadsHostList().has_value());
    EXPECT_EQ(settings.spaceQuota().toInt(), 5000);
    EXPECT_EQ(settings.spaceUsed().toInt(), 7);
    EXPECT_EQ(settings.latestHash(), QStringLiteral("h1"));
}

// The 0.5 s delay keeps the first fetch in flight while ten more requests arrive. They collapse
// into a single scheduled update, which gets "nochange" because the first fetch stored the hash.
TEST_F(APIClientTest, TenRequestsDuringOneFetchGiveExactlyOneMoreFetchThenTheCommit) {
    signIn();
    service.countRequests(QStringLiteral("/api/0/extended_list"));
    service.addFault(R"({"route": "/api/0/extended_list", "kind": "delay", "seconds": 0.5})");
    client->updateFileList();
    for (int i = 0; i < 10; ++i)
        client->updateFileList();
    EXPECT_TRUE(client->isUpdateScheduled());
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return pendingDownloadCalls == 2; }, 20)); // ok, then nochange
    waitUntilIdle();
    // The extra half second would show a third fetch if the ten requests had queued more than one.
    vrlRunMainLoopFor(0.5);
    // The count covers both rules on the route: two list requests counted, plus the delay, which
    // fires once.
    EXPECT_EQ(service.faultFiredCount(QStringLiteral("/api/0/extended_list")),
              2 + 1); // counter + the delay once
    EXPECT_FALSE(client->isUpdateScheduled());
    EXPECT_FALSE(client->isCommitScheduled());
}

// After the admin route expires every token, the fetch fails without applying a list. The signed
// retry later refreshes and succeeds.
TEST_F(APIClientTest, RevokedTokenEndsTheFetchAndTheNextOneSucceeds) {
    signIn();
    service.admin(QStringLiteral("POST"), QStringLiteral("/_admin/expire_tokens"));
    fetchList();
    EXPECT_EQ(listsApplied, 0);
    EXPECT_FALSE(client->isPerformingOperation());
    // The next list comes by itself once the back-off of the failed one has passed.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return listsApplied == 1; }, 20));
}

// An empty collaborator set leaves the client without a data model, so the fetch ends without a
// hash being stored.
TEST_F(APIClientTest, WithoutADataModelTheHashIsNeverStored) {
    signIn();
    client->setCollaborators({});
    fetchList();
    EXPECT_TRUE(VRLSettingsFactory::sharedInstance().latestHash().isNull());
    EXPECT_FALSE(client->isPerformingOperation());
}

TEST_F(APIClientTest, TheProcessDataModelAppliesTheListBeforeTheHashIsStored) {
    signIn();
    service.put(QStringLiteral("/Docs/empty.txt"), "");
    client = std::make_unique<VRLExtendedAPIClient>(*authorizer); // the default: the real data model
    fetchList();
    EXPECT_EQ(VRLSettingsFactory::sharedInstance().latestHash(), serviceHash());
}
