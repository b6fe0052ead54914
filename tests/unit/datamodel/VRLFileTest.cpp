// The file record: path rules and hash, lookups and creation, derived locations, state operations.
#include "DataModelTestSupport.h"

#include "gcid/VRLGCIDUtils.h"
#include "platform/VRLAppDelegateInterface.h"

#include <QFile>
#include <QFileInfo>

namespace {

class RecordingDelegate : public VRLAppDelegateInterface {
public:
    void watchChangesInPath(const QString& path) override { watched << path; }
    void addRecentURL(const QUrl&) override {}
    void updateFileList() override {}
    QStringList watched;
};

} // namespace

TEST(FilePaths, OnlyPlainPathsBelowTheFolderAreAccepted) {
    struct Case {
        const char16_t* path;
        bool valid;
    };
    // Accepted paths start with a single slash and have only non-empty components other than "."
    // and "..". Names that merely contain dots or spaces, such as "..c" or "a b", pass. The bare
    // root "/", an empty or relative path, a trailing or doubled slash, and any "." or ".."
    // component are refused.
    const Case cases[] = {{u"/a", true},          {u"/Photos/2012/a.jpg", true},
                          {u"/a b/..c", true},    {u"/", false},
                          {u"", false},           {u"a/b", false},
                          {u"/a/", false},        {u"//a", false},
                          {u"/a//b", false},      {u"/./a", false},
                          {u"/a/.", false},       {u"/../etc/passwd", false},
                          {u"/a/../../x", false}, {u"/..", false}};
    // Each case's path is streamed into the failure message, so a failing row names its own input.
    for (const Case& c : cases)
        EXPECT_EQ(VRLFile::isValidRemotePath(QString::fromUtf16(c.path)), c.valid)
            << QString::fromUtf16(c.path).toStdString();
    // An embedded NUL is refused even though each component would otherwise pass the table's
    // rules.
    EXPECT_FALSE(VRLFile::isValidRemotePath(QStringLiteral("/a") + QChar(u'\0') + QStringLiteral("b")));
}

// The hash depends only on the lower-cased path, so case variants of one path collide on purpose.
TEST(FilePaths, HashIsUpperCaseMD5OfTheFullyLowerCasedPath) {
    EXPECT_EQ(VRLFile::hashForPath(QStringLiteral("/Photos/A.JPG")),
              VRLFile::hashForPath(QStringLiteral("/photos/a.jpg")));
    // md5 of "/photos/a.jpg", computed outside the agent.
    EXPECT_EQ(VRLFile::hashForPath(QStringLiteral("/Photos/A.JPG")),
              QStringLiteral("92D7B1386DAB0ACB3268F76B725EAADB"));
    // Letters outside ASCII are lower-cased too, including those whose lower case is longer.
    EXPECT_EQ(VRLFile::hashForPath(QStringLiteral("/ÄRGER/ΣΟΦΙΑ")),
              VRLFile::hashForPath(QStringLiteral("/ärger/σοφια")));
    // U+0130 is a single code unit whose full lower case is two ("i" plus a combining dot). The
    // two sides are equal only if lower-casing uses the full mapping rather than one character for
    // one character.
    EXPECT_EQ(VRLFile::hashForPath(QStringLiteral("/\u0130stanbul")),
              VRLFile::hashForPath(QStringLiteral("/i\u0307stanbul")));
    // Distinct paths must still give distinct hashes, which rules out a constant result.
    EXPECT_NE(VRLFile::hashForPath(QStringLiteral("/a")), VRLFile::hashForPath(QStringLiteral("/b")));
}

using FileRecord = DataModelTest;

// Records are keyed by the exact path, while the hash is shared by all case variants of that path.
TEST_F(FileRecord, PathsDifferingOnlyInCaseAreRecordsOfTheirOwn) {
    write([](VRLContext& context) {
        VRLFile* upper = VRLFile::fileWithPath(QStringLiteral("/Photos/A.JPG"), context);
        ASSERT_NE(upper, nullptr);
        EXPECT_EQ(upper->fileName(), QStringLiteral("A.JPG"));
        EXPECT_EQ(upper->fileStatusUp(), 0);
        EXPECT_EQ(upper->fileStatusDown(), 0);
        // Seen by the same task before it is saved; another case is another item.
        EXPECT_EQ(VRLFile::fileWithPath(QStringLiteral("/Photos/A.JPG"), context, false), upper);
        EXPECT_EQ(VRLFile::fileWithPath(QStringLiteral("/photos/a.jpg"), context, false), nullptr);
        VRLFile* lower = VRLFile::fileWithPath(QStringLiteral("/photos/a.jpg"), context);
        ASSERT_NE(lower, nullptr);
        EXPECT_NE(lower, upper);
        // Both records carry one hash because hashForPath lower-cases before hashing.
        EXPECT_EQ(lower->remotePathHash(), upper->remotePathHash());
    });
    // A fresh read context shows that both case variants were stored as separate records with
    // their own spelling.
    read([](VRLContext& context) {
        VRLFile* upper = VRLFile::fileWithPath(QStringLiteral("/Photos/A.JPG"), context, false);
        VRLFile* lower = VRLFile::fileWithPath(QStringLiteral("/photos/a.jpg"), context, false);
        ASSERT_NE(upper, nullptr);
        ASSERT_NE(lower, nullptr);
        EXPECT_EQ(upper->remotePath(), QStringLiteral("/Photos/A.JPG"));
        EXPECT_EQ(lower->remotePath(), QStringLiteral("/photos/a.jpg"));
        // A third spelling has no exact record, yet the lookup by hash still finds one, because
        // every variant hashes alike.
        EXPECT_EQ(VRLFile::fileWithPath(QStringLiteral("/PHOTOS/a.JPG"), context, false), nullptr);
        EXPECT_NE(
            VRLFile::existingFileWithPathHash(VRLFile::hashForPath(QStringLiteral("/PHOTOS/a.JPG")), context),
            nullptr);
        // For a path with no record of its own, both stored variants count as differing only in
        // case, giving 2.
        const auto others = VRLFile::filesDifferingOnlyInCase(QStringLiteral("/PHOTOS/a.JPG"), context);
        EXPECT_EQ(others.size(), 2u);
        const auto siblings = VRLFile::filesDifferingOnlyInCase(QStringLiteral("/photos/a.jpg"), context);
        // Given a path that has a record, that record itself is left out, leaving only
        // "/Photos/A.JPG".
        ASSERT_EQ(siblings.size(), 1u);
        EXPECT_EQ(siblings.front(), upper);
        EXPECT_EQ(VRLFile::fileWithPath(QStringLiteral("/Photos/B.JPG"), context, false), nullptr);
    });
}

TEST_F(FileRecord, PathsThatWouldLeaveTheFolderGetNoRecord) {
    write([this](VRLContext& context) {
        // Invalid paths make fileWithPath and folderWithPath return nullptr instead of creating a
        // record.
        EXPECT_EQ(VRLFile::fileWithPath(QStringLiteral("/../outside"), context), nullptr);
        EXPECT_EQ(VRLFile::fileWithPath(QStringLiteral("relative"), context), nullptr);
        EXPECT_EQ(VRLFile::folderWithPath(QStringLiteral("/a/../../b"), context), nullptr);
        VRLListingEntry entry;
        // An entry named ".." with no parent would form "/..", which the path rules refuse.
        entry.name = QStringLiteral("..");
        entry.isDirectory = true;
        EXPECT_EQ(VRLFile::insertFileWithURLProperites(entry, nullptr, context), nullptr);
        // A record holding a bad path (an older store, say) still never names a place outside.
        VRLFile* file = context.insertFile();
        file->setRemotePathAndHash(QStringLiteral("/../../etc/passwd"));
        // Local locations derived from such a stored path come out empty rather than pointing
        // anywhere.
        EXPECT_TRUE(file->localFileURL().isEmpty());
        EXPECT_TRUE(file->localFilePath().isEmpty());
        VRLFile* good = VRLFile::fileWithPath(QStringLiteral("/x/y.txt"), context);
        // For a valid path the local path is the observed folder with the remote path appended
        // directly, e.g. "/x/y.txt" gives observedPath + "/x/y.txt".
        EXPECT_EQ(good->localFilePath(), observedPath + QStringLiteral("/x/y.txt"));
        // The bad record is deleted so it is not saved with this write.
        context.deleteFile(file);
    });
    // The refused folder request made nothing on disk at root + "/b".
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/b")));
}

TEST_F(FileRecord, FolderWithPathCreatesAncestorsOnDisk) {
    write([this](VRLContext& context) {
        // The root "/" gets no record of its own.
        EXPECT_EQ(VRLFile::folderWithPath(QStringLiteral("/"), context), nullptr);
        // One call creates records for "/a" and "/a/b" as well, chains them through parentFolder
        // and makes each directory on disk.
        VRLFile* c = VRLFile::folderWithPath(QStringLiteral("/a/b/c"), context);
        ASSERT_NE(c, nullptr);
        VRLFile* b = c->parentFolder();
        ASSERT_NE(b, nullptr);
        VRLFile* a = b->parentFolder();
        ASSERT_NE(a, nullptr);
        // A top-level folder has no parent, since the root has no record.
        EXPECT_EQ(a->parentFolder(), nullptr);
        EXPECT_EQ(b->remotePath(), QStringLiteral("/a/b"));
        EXPECT_EQ(a->remotePath(), QStringLiteral("/a"));
        for (VRLFile* folder : {a, b, c}) {
            EXPECT_TRUE(folder->isFolder());
            EXPECT_EQ(folder->fileStatusUp(), VRLFileStatusUpPendingUpdateNew);
            EXPECT_TRUE(QFileInfo(folder->localFilePath()).isDir()) << folder->localFilePath().toStdString();
            EXPECT_TRUE(folder->modificationTime().isValid());
            // Folder URLs end with a slash.
            EXPECT_TRUE(folder->localFileURL().toString().endsWith(QLatin1Char('/')));
        }
        // Found again, not created twice.
        EXPECT_EQ(VRLFile::folderWithPath(QStringLiteral("/a/b"), context), b);
    });
    read([](VRLContext& context) {
        // Exactly three records exist: the ancestors were not duplicated by the second call, and
        // no root record was added.
        auto all = context.fetch(VRLPredicate::all());
        ASSERT_TRUE(all);
        EXPECT_EQ(all->size(), 3u);
        VRLFile* c = VRLFile::fileWithPath(QStringLiteral("/a/b/c"), context, false);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->parentFolder(), nullptr);
        EXPECT_EQ(c->parentFolder()->remotePath(), QStringLiteral("/a/b"));
        // Only records without a parent count as root children, so "/a" is the single result.
        auto roots =
            VRLFile::rootChildFilesInContext(context, VRLSortDescriptor{VRLFileField::fileName, true, true});
        ASSERT_TRUE(roots);
        ASSERT_EQ(roots->size(), 1u);
        EXPECT_EQ(roots->front()->remotePath(), QStringLiteral("/a"));
    });
}

TEST_F(FileRecord, DownloadURLNeedsAHostAtTheRecordsIndex) {
    auto& settings = VRLSettingsFactory::sharedInstance();
    // Twenty bytes of 0xAB, rendered later as 40 upper-case hex digits.
    const QByteArray gcid = QByteArray(20, '\xab');
    // Each call runs in its own write and finds the same "/f" record again. It overwrites the host
    // index and both GCIDs, then returns the URL built from them.
    const auto urlFor = [&](qint16 index, const QByteArray& pending, const QByteArray& confirmed) {
        QUrl url;
        write([&](VRLContext& context) {
            VRLFile* file = VRLFile::fileWithPath(QStringLiteral("/f"), context);
            file->setDownloadHostID(index);
            file->setPendingGCID(pending);
            file->setGcid(confirmed);
            url = file->downloadURL();
        });
        return url;
    };
    settings.setDownloadsHostList(
        QStringList{QStringLiteral("http://h0/__GCID__"), QStringLiteral("http://h1/__GCID__")});
    // With two hosts, index 2 is past the end and -1 is negative, so both give an empty URL.
    EXPECT_TRUE(urlFor(2, gcid, {}).isEmpty());
    EXPECT_TRUE(urlFor(-1, gcid, {}).isEmpty());
    settings.setDownloadsHostList(QStringList{QStringLiteral("http://h0/__GCID__"),
                                              QStringLiteral("http://h1/__GCID__"),
                                              QStringLiteral("http://h2/dl/__GCID__?again=__GCID__")});
    const QString hex(QStringLiteral("ABABABABABABABABABABABABABABABABABABABAB"));
    // Every "__GCID__" in the template is replaced, including the one in the query.
    EXPECT_EQ(urlFor(2, gcid, {}), QUrl(QStringLiteral("http://h2/dl/%1?again=%1").arg(hex)));
    // Without a pending GCID the confirmed one is used; without either there is no address.
    EXPECT_EQ(urlFor(0, {}, gcid), QUrl(QStringLiteral("http://h0/%1").arg(hex)));
    EXPECT_TRUE(urlFor(0, {}, {}).isEmpty());
    // With no host list at all, even a valid index and GCID give no address.
    settings.setDownloadsHostList(std::nullopt);
    EXPECT_TRUE(urlFor(0, gcid, {}).isEmpty());
}

TEST_F(FileRecord, TemporaryNamesFollowThePendingGCIDOnly) {
    write([](VRLContext& context) {
        VRLFile* file = VRLFile::fileWithPath(QStringLiteral("/f"), context);
        file->setGcid(QByteArray(20, '\x01'));
        // A confirmed GCID alone gives null temporary names, not merely empty ones.
        EXPECT_TRUE(file->tempGCIDFileName().isNull());
        EXPECT_TRUE(file->tempCompletedFilePath().isNull());
        EXPECT_TRUE(file->tempCompletedFileURL().isEmpty());
        file->setPendingGCID(QByteArray(20, '\x0c'));
        // The temporary name is the pending GCID in upper-case hex: byte 0x0C repeated gives "0C"
        // twenty times.
        EXPECT_EQ(file->tempGCIDFileName(), QStringLiteral("0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C0C"));
        // The completed location is the completed-downloads folder, a slash, then that name.
        EXPECT_EQ(file->tempCompletedFilePath(),
                  VRLSettingsFactory::sharedInstance().completedDownloadsPath() + QStringLiteral("/") +
                      file->tempGCIDFileName());
        EXPECT_TRUE(file->tempPendingFilePath().endsWith(QStringLiteral("PendingDownloads/") +
                                                         file->tempGCIDFileName()));
    });
}

TEST_F(FileRecord, MarkDeletionReachesEveryDescendant) {
    write([](VRLContext& context) {
        VRLFile* deep = VRLFile::folderWithPath(QStringLiteral("/t/u/v/w"), context);
        VRLFile* file = VRLFile::fileWithPath(QStringLiteral("/t/u/v/w/file.txt"), context);
        // The file is linked to its folder explicitly, so the marking walk reaches it through
        // parentFolder.
        file->setParentFolder(deep);
        // "/other" is an unrelated record that must stay unmarked.
        VRLFile::fileWithPath(QStringLiteral("/other"), context);
    });
    write([](VRLContext& context) {
        // Marking runs in a later write, on records that were already saved.
        VRLFile::fileWithPath(QStringLiteral("/t"), context, false)->markDeletionPendingFSConfirmation();
    });
    read([](VRLContext& context) {
        // All five levels, down to the file at depth five, carry the new status.
        for (const char* path : {"/t", "/t/u", "/t/u/v", "/t/u/v/w", "/t/u/v/w/file.txt"})
            EXPECT_EQ(VRLFile::fileWithPath(QString::fromLatin1(path), context, false)->fileStatusDown(),
                      VRLFileStatusDownDeletedPendingFSConfirmation)
                << path;
        EXPECT_EQ(VRLFile::fileWithPath(QStringLiteral("/other"), context, false)->fileStatusDown(), 0);
    });
}

TEST_F(FileRecord, StatusFetchesAndTheLimitOf100) {
    write([](VRLContext& context) {
        for (int i = 0; i < 150; ++i)
            VRLFile::fileWithPath(QStringLiteral("/pending-%1").arg(i), context)
                ->setFileStatusDown(VRLFileStatusDownPendingDownload);
        for (int i = 0; i < 3; ++i)
            VRLFile::fileWithPath(QStringLiteral("/new-%1").arg(i), context)
                ->setFileStatusUp(VRLFileStatusUpPendingUpdateNew);
    });
    read([](VRLContext& context) {
        // With the limit flag set, only 100 of the 150 pending records are returned. Without it,
        // all 150 are returned.
        EXPECT_EQ(VRLFile::filesWithStatusDown(VRLFileStatusDownPendingDownload, context, true).size(), 100u);
        EXPECT_EQ(VRLFile::filesWithStatusDown(VRLFileStatusDownPendingDownload, context, false).size(),
                  150u);
        // A status no record has yields an empty result.
        EXPECT_EQ(VRLFile::filesWithStatusDown(VRLFileStatusDownDownloading, context, false).size(), 0u);
        EXPECT_EQ(VRLFile::filesWithStatusUp(VRLFileStatusUpPendingUpdateNew, context).size(), 3u);
    });
}

TEST_F(FileRecord, OtherPendingFilesAndGCIDLookups) {
    const QByteArray shared(20, '\x05');
    write([&](VRLContext& context) {
        for (const char* path : {"/a", "/b", "/c"}) {
            VRLFile* file = VRLFile::fileWithPath(QString::fromLatin1(path), context);
            file->setPendingGCID(shared);
            file->setFileStatusDown(VRLFileStatusDownPendingDownload);
        }
        // "/c" is found again and moved to Downloading, so it no longer counts as pending.
        VRLFile::fileWithPath(QStringLiteral("/c"), context)->setFileStatusDown(VRLFileStatusDownDownloading);
        // "/done" has the shared GCID as its confirmed value, not as a pending one.
        VRLFile::fileWithPath(QStringLiteral("/done"), context)->setGcid(shared);
    });
    read([&](VRLContext& context) {
        auto others =
            VRLFile::fileWithPath(QStringLiteral("/a"), context, false)->otherPendingFilesWithSameGCID();
        ASSERT_TRUE(others);
        ASSERT_EQ(others->size(), 1u);
        EXPECT_EQ(others->front()->remotePath(), QStringLiteral("/b"));
        // Only a confirmed GCID makes a record count as completed, so the three pending records do
        // not match.
        VRLFile* completed = VRLFile::anyCompletedFileWithGCID(shared, context);
        ASSERT_NE(completed, nullptr);
        EXPECT_EQ(completed->remotePath(), QStringLiteral("/done"));
        EXPECT_EQ(VRLFile::anyCompletedFileWithGCID(QByteArray(20, '\x06'), context), nullptr);
        const VRLFileID id = completed->objectID();
        EXPECT_EQ(VRLFile::fileWithID(id, context), completed);
        // An ID that belongs to none of the few records created here gives null.
        EXPECT_EQ(VRLFile::fileWithID(id + 1000, context), nullptr);
    });
}

TEST_F(FileRecord, DiskComparisonIsExact) {
    // The millisecond part lets the test show that the comparison keeps milliseconds.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    write([&](VRLContext& context) {
        VRLFile* file = VRLFile::fileWithPath(QStringLiteral("/f"), context);
        file->setFileSize(10);
        file->setModificationTime(date);
        VRLFile* folder = VRLFile::fileWithPath(QStringLiteral("/d"), context);
        folder->setIsFolder(true);

        // The entry's name "x" differs from "f", yet the first comparison matches, so names are
        // not compared.
        const auto entry = [](std::optional<bool> directory, std::optional<qint64> size, QDateTime modified) {
            VRLListingEntry e;
            e.name = QStringLiteral("x");
            e.isDirectory = directory;
            e.fileSize = size;
            e.contentModificationDate = modified;
            return e;
        };
        EXPECT_TRUE(file->isEqualToFileSystemPropertiesDictionary(entry(false, 10, date)));
        // A record's own urlStyleProperties compare equal to it.
        EXPECT_TRUE(file->isEqualToFileSystemPropertiesDictionary(file->urlStyleProperties()));
        // A 1 ms difference in date is enough to differ.
        EXPECT_FALSE(file->isEqualToFileSystemPropertiesDictionary(entry(false, 10, date.addMSecs(1))));
        EXPECT_FALSE(file->isEqualToFileSystemPropertiesDictionary(entry(false, 11, date)));
        EXPECT_FALSE(file->isEqualToFileSystemPropertiesDictionary(entry(true, 10, date)));
        // A missing size, date or directory flag is treated as a difference, never as a match.
        EXPECT_FALSE(file->isEqualToFileSystemPropertiesDictionary(entry(false, std::nullopt, date)));
        EXPECT_FALSE(file->isEqualToFileSystemPropertiesDictionary(entry(false, 10, QDateTime())));
        EXPECT_FALSE(file->isEqualToFileSystemPropertiesDictionary(entry(std::nullopt, 10, date)));
        // A folder compares only the directory flag, so size 4096 and a date one day later still
        // match.
        EXPECT_TRUE(folder->isEqualToFileSystemPropertiesDictionary(entry(true, 4096, date.addDays(1))));
        EXPECT_FALSE(folder->isEqualToFileSystemPropertiesDictionary(entry(false, 0, date)));
    });
}

TEST_F(FileRecord, StatePredicates) {
    write([](VRLContext& context) {
        VRLFile* file = VRLFile::fileWithPath(QStringLiteral("/f"), context);
        for (int up : {0, 10, 11, 12, 13, 14}) {
            file->setFileStatusUp(up);
            // Of these upload states, only 0 and 12 count as not busy.
            EXPECT_EQ(file->isUploadingOrPendingUpdate(), up != 0 && up != 12) << up;
        }
        for (int down : {0, 1, 2, 3, 20, 21}) {
            file->setFileStatusDown(down);
            // Of these download states, only 0 and 21 count as not busy.
            EXPECT_EQ(file->isDownloadingOrPendingDownload(), down != 0 && down != 21) << down;
        }
    });
}

TEST_F(FileRecord, ConfirmedDownloadBecomesTheRecordsContent) {
    QFile content(observedPath + QStringLiteral("/got.txt"));
    ASSERT_TRUE(content.open(QIODevice::WriteOnly));
    content.write("hello");
    content.close();
    // The GCID is computed from the real five bytes on disk.
    const QByteArray gcid = VRLGCIDUtils::gcidForPath(content.fileName());
    write([&](VRLContext& context) {
        VRLFile* file = VRLFile::fileWithPath(QStringLiteral("/got.txt"), context);
        file->setPendingGCID(gcid);
        file->setPendingFileSize(5);
        file->setFileStatusDown(VRLFileStatusDownPendingFSConfirmation);
        // Confirming moves the pending GCID and size into the confirmed fields, clears both
        // pending values and resets the download status. It takes the modification time from the
        // file on disk.
        file->confirmDownloadCompleteFromFS(gcid);
        // This record has no file on disk and no pending size, which covers the fallbacks.
        VRLFile* missing = VRLFile::fileWithPath(QStringLiteral("/missing.txt"), context);
        missing->setPendingGCID(gcid);
        missing->confirmDownloadCompleteFromFS(gcid);
        EXPECT_EQ(missing->fileSize(), 0);                  // no pending size: 0
        EXPECT_TRUE(missing->modificationTime().isValid()); // unreadable date: now
    });
    read([&](VRLContext& context) {
        VRLFile* file = VRLFile::fileWithPath(QStringLiteral("/got.txt"), context, false);
        EXPECT_EQ(file->gcid(), gcid);
        EXPECT_TRUE(file->pendingGCID().isNull());
        EXPECT_EQ(file->fileSize(), 5);
        EXPECT_FALSE(file->pendingFileSize().has_value());
        EXPECT_EQ(file->fileStatusDown(), 0);
        // The stored time is the content modification date of the file on disk.
        EXPECT_EQ(file->modificationTime(), vrlContentModificationDate(content.fileName()));
    });
}

TEST_F(FileRecord, ItemsFoundOnDiskAreHashedOrWatched) {
    RecordingDelegate delegate;
    // The delegate is installed only for this test and cleared at the end, before the assertion,
    // so later tests never see this stack object.
    VRLAppDelegateInterface::setShared(&delegate);
    QDir().mkpath(observedPath + QStringLiteral("/docs/sub"));
    QFile content(observedPath + QStringLiteral("/docs/abc.txt"));
    ASSERT_TRUE(content.open(QIODevice::WriteOnly));
    content.write("abc");
    content.close();
    write([&](VRLContext& context) {
        VRLListingEntry folderEntry{QStringLiteral("docs"), true, 4096, QDateTime::currentDateTimeUtc(), {}};
        // With a null parent, the entry becomes the top-level record "/docs".
        VRLFile* docs = VRLFile::insertFileWithURLProperites(folderEntry, nullptr, context);
        ASSERT_NE(docs, nullptr);
        EXPECT_EQ(docs->fileStatusUp(), VRLFileStatusUpPendingUpdateNew);
        // Inserting the same entry again returns null because the record already exists.
        EXPECT_EQ(VRLFile::insertFileWithURLProperites(folderEntry, nullptr, context), nullptr); // exists

        VRLListingEntry fileEntry{
            QStringLiteral("abc.txt"), false, 3, vrlContentModificationDate(content.fileName()), {}};
        // The child's remote path is the parent's path, a slash, and the entry name.
        VRLFile* file = VRLFile::insertFileWithURLProperites(fileEntry, docs, context);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->remotePath(), QStringLiteral("/docs/abc.txt"));
        EXPECT_EQ(file->parentFolder(), docs);
        // The GCID is computed from the three bytes written to disk.
        EXPECT_EQ(VRLGCIDUtils::stringWithGCID(file->gcid()),
                  QStringLiteral("27430D3B3B37C6A3F459DAAC1E3D217D0E55698E"));
        EXPECT_EQ(file->cidList(), file->gcid());
        EXPECT_EQ(file->fileSize(), 3);
        EXPECT_TRUE(file->isEqualToFileSystemPropertiesDictionary(fileEntry));
    });
    VRLAppDelegateInterface::setShared(nullptr);
    // Only the folder was handed over for watching. The file was hashed instead.
    EXPECT_EQ(delegate.watched, QStringList{observedPath + QStringLiteral("/docs")});
}
