// `vorel-devtool gcid`: the text people and scripts read to check a file's identity.
#include "VRLTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The devtool gets a readable file, a missing one and an empty one, in that order. Stdout lists
// only the two readable files, each with its gcid and cid lines. The missing file is reported on
// stderr, and the exit code is 1 because one input failed.
TEST(GcidCommand, PrintsEachFileAndFailsForUnreadableOnes) {
    QTemporaryDir dir;
    const QString abc = dir.filePath(QStringLiteral("abc.txt"));
    const QString empty = dir.filePath(QStringLiteral("empty"));
    // Each QFile closes when it leaves scope, so both files are complete on disk before the
    // process starts.
    for (const auto& [path, content] : {std::pair{abc, QByteArray("abc")}, std::pair{empty, QByteArray()}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // This path is never created, so the tool must report it rather than print hashes.
    const QString missing = dir.filePath(QStringLiteral("missing"));

    QProcess process;
    process.start(vrlBinaryDir() + QStringLiteral("/src/devtool/vorel-devtool"),
                  {QStringLiteral("gcid"), abc, missing, empty});
    // Returns false if the process did not start or did not end within 30 seconds.
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 1);
    // A one-block file's gcid equals its single cid, so both lines agree. The empty file prints
    // forty F digits for both.
    const QString expected = QStringLiteral("%1\n  gcid 27430D3B3B37C6A3F459DAAC1E3D217D0E55698E\n"
                                            "  cid 27430D3B3B37C6A3F459DAAC1E3D217D0E55698E\n"
                                            "%2\n  gcid FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n"
                                            "  cid FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n")
                                 .arg(abc, empty);
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).toStdString(), expected.toStdString());
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError())
                    .contains(missing + QStringLiteral(": no such file")));
}
