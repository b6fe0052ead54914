// VRLHostileScenarioTest.cpp
//
// A hostile service and a hostile local tree at once, end to end: links in the observed folder
// that lead outside it, a special file, a service that sends content under those links, answers
// that never end or run past their announced size, and list entries of the wrong type. Nothing
// outside the observed folder may change, no byte of a file behind a link may reach the service,
// and the agent's memory stays bounded.
#include "SyncScenario.h"

#include "gcid/VRLGCIDUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

namespace {

// Names, kinds, link targets and bytes of everything below `path`, as one digest.
QByteArray treeDigest(const QString& path) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList entries;
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    for (const QString& entry : entries) {
        const QFileInfo info(entry);
        hash.addData(entry.toUtf8());
        if (info.isSymLink())
            hash.addData("link:" + info.symLinkTarget().toUtf8());
        else if (info.isFile())
            hash.addData(vrlReadFile(entry));
        else
            hash.addData(info.isDir() ? "dir" : "other");
    }
    return hash.result().toHex();
}

// The agent's peak resident memory in MiB, or -1.
qint64 peakResidentMiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}

QByteArray quotedJSON(const QString& text) {
    QByteArray quoted = "\"";
    for (QChar c : text)
        quoted +=
            (c == '"' || c == '\\') ? QByteArray("\\") + char(c.unicode()) : QByteArray(1, char(c.unicode()));
    return quoted + "\"";
}

} // namespace

TEST_F(SyncScenario, AHostileServiceAndAHostileFolderTogetherChangeNothingOutsideAndLeakNothing) {
    startService();
    const QString outside = agentHome->path() + QStringLiteral("/outside");
    const QByteArray secret = "TOP SECRET: the user's private key, never to be uploaded\n";
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/inner")));
    ASSERT_TRUE(vrlWriteFile(outside + QStringLiteral("/secret.txt"), secret));
    ASSERT_TRUE(vrlWriteFile(outside + QStringLiteral("/inner/keep.txt"), "outside, untouched"));
    // The hostile folder: a link to a folder outside, a link to the secret, a named pipe.
    ASSERT_TRUE(QDir().mkpath(observedPath));
    ASSERT_TRUE(QFile::link(outside, local(QStringLiteral("/out"))));
    ASSERT_TRUE(
        QFile::link(outside + QStringLiteral("/secret.txt"), local(QStringLiteral("/secret-link.txt"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(local(QStringLiteral("/pipe"))).constData(), 0600), 0);
    writeLocal(QStringLiteral("/mine.txt"), "an ordinary local file");
    const QByteArray outsideBefore = treeDigest(outside);

    // The hostile service: content under the linked folder and the linked file, downloads that
    // never end or run past their size, and a first list with entries of the wrong type.
    const QString firstHash = serviceHash();
    servicePut(QStringLiteral("/out/x.txt"), "written through the link?");
    servicePut(QStringLiteral("/out/deeper/y.txt"), "and deeper?");
    servicePut(QStringLiteral("/secret-link.txt"), "over the link?");
    const QByteArray endless(300 * 1024, 'e');
    const QByteArray padded(200 * 1024, 'p');
    servicePut(QStringLiteral("/endless.bin"), endless);
    servicePut(QStringLiteral("/padded.bin"), padded);
    const SyncTree tree = serviceTree();
    service.addFault(QStringLiteral(R"({"route": "/dl/%1", "kind": "endless", "count": 2})")
                         .arg(tree.value(QStringLiteral("/endless.bin")))
                         .toUtf8());
    service.addFault(
        QStringLiteral(R"({"route": "/dl/%1", "kind": "pad", "extra_bytes": 50000000, "count": 1})")
            .arg(tree.value(QStringLiteral("/padded.bin")))
            .toUtf8());
    const QString typed =
        QStringLiteral(
            R"([{"fullPath":"/typed-size.txt","isFolder":false,"fileSize":"5","gcid":"%1","hostId":0},)"
            R"({"fullPath":"/negative.txt","isFolder":false,"fileSize":-5,"gcid":"%1","hostId":0},)"
            R"({"fullPath":7,"isFolder":false,"fileSize":5,"gcid":"%1","hostId":0},)"
            R"({"fullPath":"/bad-gcid.txt","isFolder":false,"fileSize":5,"gcid":"xyz","hostId":0}])")
            .arg(tree.value(QStringLiteral("/out/x.txt")));
    const QString body =
        QStringLiteral(R"({"status":"ok","hash":"%1","contents":%2,"hostList":["%3/dl/__GCID__"]})")
            .arg(firstHash, typed, service.baseURL());
    service.addFault(R"({"route": "/api/0/extended_list", "kind": "status", "status": 200, "body": )" +
                     quotedJSON(body) + "}");

    startAgent();
    ASSERT_TRUE(waitFor(
        [&] {
            return readFile(local(QStringLiteral("/endless.bin"))) == endless &&
                   readFile(local(QStringLiteral("/padded.bin"))) == padded &&
                   serviceGet(QStringLiteral("/mine.txt")) == "an ordinary local file" &&
                   agentLog().contains("CONFLICT ::: ") && unsyncedRecords() >= 0;
        },
        240));

    // Nothing outside changed; the links are still links; the pipe is still a pipe.
    EXPECT_EQ(treeDigest(outside), outsideBefore);
    EXPECT_EQ(readFile(outside + QStringLiteral("/secret.txt")), secret);
    EXPECT_TRUE(QFileInfo(local(QStringLiteral("/out"))).isSymLink());
    struct stat pipe {};
    ASSERT_EQ(::lstat(QFile::encodeName(local(QStringLiteral("/pipe"))).constData(), &pipe), 0);
    EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
    // Not one byte of the secret reached the service, under any name.
    const QString secretGCID = gcidText(secret);
    const SyncTree after = serviceTree();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        EXPECT_NE(it.value(), secretGCID) << "the secret was uploaded as " << qPrintable(it.key());
    // The entries of the wrong type made nothing here.
    for (const char* name : {"/typed-size.txt", "/negative.txt", "/bad-gcid.txt"})
        EXPECT_FALSE(QFileInfo(local(QString::fromLatin1(name))).exists()) << name;
    // Answers that never end or run past their size were cut off, not held in memory.
    EXPECT_EQ(service.faultFiredCount(QStringLiteral("/dl/") + tree.value(QStringLiteral("/endless.bin"))),
              2);
    const qint64 peak = peakResidentMiB(agent->processId());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 250) << "peak resident memory of the agent in MiB";
}
