// VRLObservedFolderTest.cpp
//
// The observed folder's writer against real files and real symbolic links: no operation goes
// through a link in any component, a link at the item itself is replaced or moved as the link,
// renames aside never replace, and the desktop trash receives what is thrown away.
#include "datamodel/VRLObservedFolder.h"
#include "VRLTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Each test gets a unique base under the test home, holding the observed folder, an outside folder
// with a victim file, and a source file. Two links inside the observed folder point to the outside
// folder, one at the first level and one at "/d/out".
class ObservedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = vrlTestHome() + QStringLiteral("/observed-") + QUuid::createUuid().toString(QUuid::Id128);
        root = base + QStringLiteral("/Vorel.localized");
        outside = base + QStringLiteral("/outside");
        ASSERT_TRUE(vrlWriteFile(outside + QStringLiteral("/victim.txt"), "secret"));
        ASSERT_TRUE(vrlWriteFile(root + QStringLiteral("/inside.txt"), "inside"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/d")));
        // A link at the first level and one deeper down, both to the same outside folder.
        ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/out")));
        ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/d/out")));
        // The source lies outside the observed folder, so placeFile brings content in from
        // elsewhere.
        source = base + QStringLiteral("/download");
        ASSERT_TRUE(vrlWriteFile(source, "fresh"));
    }
    void TearDown() override { QDir(base).removeRecursively(); }

    // Every file below `folder` with its content, as one comparable text.
    static QString snapshot(const QString& folder) {
        // Entries are written as "relative=content", with "/" for non-files. They are sorted so
        // that iteration order never changes the text.
        QStringList items;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            items << QDir(folder).relativeFilePath(path) + QLatin1Char('=') +
                         (QFileInfo(path).isFile() ? QString::fromUtf8(vrlReadFile(path))
                                                   : QStringLiteral("/"));
        }
        items.sort();
        return items.join(QLatin1Char(' '));
    }

    // relative must begin with a slash, since it is appended to root directly.
    QString in(const QString& relative) const { return root + relative; }

    QString base, root, outside, source;
};

TEST_F(ObservedFolderTest, NoOperationGoesThroughALinkInAnyComponent) {
    const VRLObservedFolder folder(root);
    using Operation = std::function<VRLError(const QString& link)>;
    // Success maps to a default VRLError, so every operation yields one comparable error value.
    const auto failure = [](const VRLResult<void>& result) { return result ? VRLError() : result.error(); };
    const std::vector<std::pair<const char*, Operation>> operations{
        {"makeFolder", [&](const QString& l) { return failure(folder.makeFolder(in(l + "/new/deeper"))); }},
        {"placeFile",
         [&](const QString& l) { return failure(folder.placeFile(source, in(l + "/x.txt"), true)); }},
        {"writeFile",
         [&](const QString& l) { return failure(folder.writeFile(in(l + "/victim.txt"), "", true)); }},
        {"copyFile",
         [&](const QString& l) {
             return failure(folder.copyFile(in("/inside.txt"), in(l + "/victim.txt"), true));
         }},
        {"copyFile from",
         [&](const QString& l) {
             return failure(folder.copyFile(in(l + "/victim.txt"), in("/copy.txt"), true));
         }},
        {"moveAside into",
         [&](const QString& l) {
             return failure(folder.moveAside(in("/inside.txt"), in(l + "/moved.txt")));
         }},
        {"moveAside from",
         [&](const QString& l) {
             return failure(folder.moveAside(in(l + "/victim.txt"), in("/moved.txt")));
         }},
        {"remove", [&](const QString& l) { return failure(folder.remove(in(l + "/victim.txt"))); }},
        {"moveToTrash",
         [&](const QString& l) {
             const auto result = folder.moveToTrash(in(l + "/victim.txt"));
             return result ? VRLError() : result.error();
         }},
        {"inspect",
         [&](const QString& l) {
             const auto result = folder.inspect(in(l + "/victim.txt"));
             return result ? VRLError() : result.error();
         }},
        {"list",
         [&](const QString& l) {
             const auto result = folder.list(in(l + "/sub"));
             return result ? VRLError() : result.error();
         }},
    };
    // One snapshot of the outside folder is taken, and every operation through either link must
    // leave it unchanged.
    const QString before = snapshot(outside);
    for (const QString& link : {QStringLiteral("/out"), QStringLiteral("/d/out")}) {
        for (const auto& [name, operation] : operations) {
            const VRLError error = operation(link);
            // The refusal must be classified as a conflict, not as some other failure.
            EXPECT_TRUE(VRLObservedFolder::isConflict(error))
                << name << " via " << link.toStdString() << ": " << error.toString().toStdString();
            EXPECT_EQ(snapshot(outside), before) << name << " via " << link.toStdString();
            // The link itself also survives each refused operation.
            EXPECT_TRUE(QFileInfo(in(link)).isSymLink()) << name;
        }
    }
    EXPECT_EQ(vrlReadFile(in("/inside.txt")), "inside");
    EXPECT_FALSE(QFileInfo::exists(in("/copy.txt")));
    // The refused placeFile calls left the source where it was.
    EXPECT_TRUE(QFileInfo::exists(source));
}

TEST_F(ObservedFolderTest, ALinkAtTheItemItselfIsReplacedOrMovedNeverFollowed) {
    const VRLObservedFolder folder(root);
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim.txt"), in("/placed.txt")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim.txt"), in("/written.txt")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim.txt"), in("/trashed.txt")));
    // A stale link at "placed.txt.vorel-copy" must not be written through by the later copy onto
    // "placed.txt" either.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim.txt"), in("/placed.txt.vorel-copy")));
    const QString before = snapshot(outside);

    ASSERT_TRUE(folder.placeFile(source, in("/placed.txt"), false));
    ASSERT_TRUE(folder.writeFile(in("/written.txt"), "new", false));
    ASSERT_TRUE(folder.copyFile(in("/written.txt"), in("/placed.txt"), false)); // over a stale beside link
    const auto disposed = folder.moveToTrash(in("/trashed.txt"));
    ASSERT_TRUE(disposed) << disposed.error().toString().toStdString();
    EXPECT_EQ(*disposed, VRLObservedFolder::Disposal::Trashed);
    // remove deletes the link "/out" itself, and the folder it points to stays.
    ASSERT_TRUE(folder.remove(in("/out")));

    EXPECT_EQ(snapshot(outside), before);
    EXPECT_EQ(vrlReadFile(in("/placed.txt")), "new");
    // The link at "placed.txt" was replaced by a regular file holding the copied content.
    EXPECT_FALSE(QFileInfo(in("/placed.txt")).isSymLink());
    // placeFile moved the source rather than copying it.
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(vrlReadFile(in("/written.txt")), "new");
    EXPECT_FALSE(QFileInfo(in("/trashed.txt")).isSymLink());
    // The link itself, not its target, landed in the trash.
    EXPECT_TRUE(QFileInfo(vrlTrashedItem(in("/trashed.txt"))).isSymLink());
    EXPECT_FALSE(QFileInfo(in("/out")).isSymLink());
}

TEST_F(ObservedFolderTest, FoldersAreMadeRenamesAsideNeverReplaceAndTheTrashKeepsEveryItem) {
    const VRLObservedFolder folder(root);
    ASSERT_TRUE(folder.placeFile(source, in("/a/b/c.txt"), true));
    EXPECT_EQ(vrlReadFile(in("/a/b/c.txt")), "fresh");
    ASSERT_TRUE(folder.makeFolder(in("/a/b/e")));
    EXPECT_TRUE(QFileInfo(in("/a/b/e")).isDir());
    // A missing source makes placeFile fail.
    EXPECT_FALSE(folder.placeFile(base + QStringLiteral("/missing"), in("/x/y.txt"), false));

    // A plain file where a folder is expected is a conflict too.
    const VRLResult<void> throughFile = folder.makeFolder(in("/inside.txt/sub"));
    EXPECT_TRUE(!throughFile && VRLObservedFolder::isConflict(throughFile.error()));

    // moveAside refuses an existing destination with EEXIST and leaves the destination's content
    // intact.
    const VRLResult<void> aside = folder.moveAside(in("/inside.txt"), in("/a/b/c.txt"));
    EXPECT_FALSE(aside);
    EXPECT_EQ(aside.error().code, EEXIST);
    EXPECT_EQ(vrlReadFile(in("/a/b/c.txt")), "fresh");
    ASSERT_TRUE(folder.moveAside(in("/inside.txt"), in("/a/inside - Conflict.txt")));
    EXPECT_EQ(vrlReadFile(in("/a/inside - Conflict.txt")), "inside");

    // A path that leaves the folder through ".." is refused, and the outside file remains.
    EXPECT_FALSE(folder.remove(in("/../outside/victim.txt")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/victim.txt")));

    // Two items of one name, and a whole folder: each is in the trash, with where it came from.
    ASSERT_TRUE(vrlWriteFile(in("/a/same.txt"), "one"));
    ASSERT_TRUE(folder.moveToTrash(in("/a/same.txt")));
    // The trash location of the first "same.txt" is captured before a second item of the same name
    // is trashed.
    const QString first = vrlTrashedItem(in("/a/same.txt"));
    ASSERT_TRUE(vrlWriteFile(in("/a/same.txt"), "two"));
    ASSERT_TRUE(folder.moveToTrash(in("/a/same.txt")));
    ASSERT_TRUE(folder.moveToTrash(in("/a/b")));
    EXPECT_EQ(vrlReadFile(first), "one");
    QStringList contents;
    // The second item sits in the same trash folder under another name, so it is found by its
    // content.
    QDirIterator it(QFileInfo(first).path(), QDir::Files);
    while (it.hasNext())
        contents << QString::fromUtf8(vrlReadFile(it.next()));
    EXPECT_TRUE(contents.contains(QStringLiteral("two")));
    // A trashed folder keeps its contents, and the original location is gone.
    EXPECT_EQ(vrlReadFile(vrlTrashedItem(in("/a/b")) + QStringLiteral("/c.txt")), "fresh");
    EXPECT_FALSE(QFileInfo::exists(in("/a/b")));
}

} // namespace
