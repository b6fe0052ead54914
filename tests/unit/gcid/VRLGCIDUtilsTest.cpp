// CID lists and GCIDs of real files, checked against a CID computed here from the definition
// with Qt's own digests, so the agent's hashing is not checked against itself.
#include "gcid/VRLGCIDUtils.h"
#include "VRLTestSupport.h"
#include "gcid/VRLPieceDigests.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Block size of 4 * 1024 * 1024 bytes; every started block adds one 20-byte CID to the list.
constexpr qint64 k4MB = 4194304;

// SHA-1 of the concatenated MD5 digests of the 4096-byte pieces.
QByteArray referenceCID(const QByteArray& block) {
    // mid() clamps the last piece to what is left. A 5000-byte block gives pieces of 4096 and 904
    // bytes, so 32 bytes of MD5 output go into the SHA-1.
    QByteArray digests;
    for (qsizetype offset = 0; offset < block.size(); offset += 4096)
        digests += QCryptographicHash::hash(block.mid(offset, 4096), QCryptographicHash::Md5);
    return QCryptographicHash::hash(digests, QCryptographicHash::Sha1);
}

QByteArray referenceCIDList(const QByteArray& content) {
    // Empty content gives an empty list here, while the agent gives one all-0xFF CID. That is why
    // the size table starts at 1 and the empty file has its own test.
    QByteArray list;
    for (qsizetype offset = 0; offset < content.size(); offset += k4MB)
        list += referenceCID(content.mid(offset, k4MB));
    return list;
}

QByteArray randomBytes(qint64 size, quint32 seed) {
    // A fixed seed gives the same bytes on every run, so a failing size can be reproduced; each
    // byte keeps the low 8 bits of one generated value.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.generate() & 0xFF);
    return bytes;
}

// Each test gets a fresh QTemporaryDir, which deletes itself and the files written into it when
// the fixture is destroyed.
class GCIDFiles : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        // EXPECT is used because gtest's ASSERT macros can only appear in functions returning
        // void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(GCIDFiles, WorkedExampleAbc) {
    const QString path = write(QStringLiteral("abc.txt"), "abc");
    // The URL entry points must hash a local-file URL exactly like the path it names.
    const QByteArray list = VRLGCIDUtils::cidListForURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(VRLGCIDUtils::stringArrayWithCIDList(list),
              QStringList{QStringLiteral("27430D3B3B37C6A3F459DAAC1E3D217D0E55698E")});
    // Three bytes fit in one block, so the GCID is that block's CID itself, not a SHA-1 over the
    // list.
    EXPECT_EQ(VRLGCIDUtils::stringWithGCID(VRLGCIDUtils::gcidForURL(QUrl::fromLocalFile(path))),
              QStringLiteral("27430D3B3B37C6A3F459DAAC1E3D217D0E55698E"));
}

TEST_F(GCIDFiles, EmptyFileIsTheNilGCID) {
    const QString path = write(QStringLiteral("empty"), QByteArray());
    const QByteArray list = VRLGCIDUtils::cidListForPath(path);
    // An empty file yields a single CID of twenty 0xFF bytes rather than an empty list, and that
    // list maps to nilGCID.
    EXPECT_EQ(list, QByteArray(20, '\xff'));
    EXPECT_EQ(VRLGCIDUtils::gcidFromCIDList(list), VRLGCIDUtils::nilGCID());
    EXPECT_EQ(VRLGCIDUtils::stringArrayWithCIDList(list), QStringList{QString(40, QLatin1Char('F'))});
}

TEST_F(GCIDFiles, PieceAndBlockBoundaries) {
    // Sizes around the 4 KB piece and the 4 MB block; the GCID is the CID itself for one block and
    // the SHA-1 of the list for more.
    const qint64 sizes[] = {1,           4095,     4096, 4097,     8191,
                            32768 + 100, k4MB - 1, k4MB, k4MB + 1, 2 * k4MB + 4097};
    quint32 seed = 1;
    for (const qint64 size : sizes) {
        const QByteArray content = randomBytes(size, seed++);
        const QString path = write(QStringLiteral("f%1").arg(size), content);
        const QByteArray expectedList = referenceCIDList(content);
        const QByteArray list = VRLGCIDUtils::cidListForPath(path);
        ASSERT_EQ(list, expectedList) << size;
        // The list holds ceil(size / 4 MB) CIDs. For 4 MB, (4194303 / 4194304) + 1 = 1 gives 20
        // bytes; for 2 * 4 MB + 4097 the quotient is 2, giving 3 CIDs and 60 bytes.
        ASSERT_EQ(list.size(), ((size - 1) / k4MB + 1) * 20) << size;
        const QByteArray gcid = VRLGCIDUtils::gcidForPath(path);
        // Up to exactly 4 MB there is one block, so the GCID is compared to the whole 20-byte list
        // unchanged.
        if (size <= k4MB)
            EXPECT_EQ(gcid, expectedList) << size;
        else
            EXPECT_EQ(gcid, QCryptographicHash::hash(expectedList, QCryptographicHash::Sha1)) << size;
        EXPECT_EQ(VRLGCIDUtils::stringArrayWithCIDList(list).size(), list.size() / 20);
    }
}

// compute() must give, byte for byte, the same 16-byte MD5 per piece as computeSerially() for
// every listed length, including a short last piece.
TEST(PieceDigests, FastPathMatchesSerialDigests) {
    // Every length class: whole groups of pieces, stragglers, a short last piece.
    const uint32_t lengths[] = {1,          64,           4096,         4097,      7 * 4096,
                                8 * 4096,   8 * 4096 + 1, 9 * 4096 - 3, 16 * 4096, 17 * 4096 + 55,
                                1024 * 4096};
    const QByteArray data = randomBytes(1024 * 4096, 99);
    for (const uint32_t length : lengths) {
        const uint32_t pieces = VRLPieceDigests::pieceCount(length);
        // Both buffers are sized from pieceCount, one 16-byte digest per piece.
        std::vector<unsigned char> fast(pieces * 16), serial(pieces * 16);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
        VRLPieceDigests::compute(bytes, length, fast.data());
        VRLPieceDigests::computeSerially(bytes, length, serial.data());
        EXPECT_EQ(fast, serial) << length;
    }
}

TEST_F(GCIDFiles, ShrinkingFileIsNotHashed) {
    // The size was read as 4 MB + 10 but only 4 MB + 1 bytes are there by the time they are read.
    const QString path = write(QStringLiteral("shrinking"), randomBytes(k4MB + 1, 5));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The file holds 4 MB + 1 bytes but the caller passes 4 MB + 10. The short read makes the
    // result null instead of hashing a partial file.
    EXPECT_TRUE(VRLGCIDUtils::cidListForFileDescriptor(fd, k4MB + 10, path).isNull());
    ::close(fd);
    // A file that grows keeps its first-read size: only those bytes are hashed.
    const QString small = write(QStringLiteral("growing"), "abcdef");
    const int fd2 = ::open(QFile::encodeName(small).constData(), O_RDONLY);
    // The descriptor's file holds "abcdef" but the given size is 3, so only "abc" is hashed and
    // the list equals its reference CID.
    EXPECT_EQ(VRLGCIDUtils::cidListForFileDescriptor(fd2, 3, small), referenceCIDList("abc"));
    ::close(fd2);
}

// A missing path, a directory, a non-file URL and an empty CID list each give a null result rather
// than a hash of nothing.
TEST_F(GCIDFiles, UnreadableInputsGiveNothing) {
    EXPECT_TRUE(VRLGCIDUtils::cidListForPath(dir.filePath(QStringLiteral("missing"))).isNull());
    EXPECT_TRUE(VRLGCIDUtils::cidListForPath(dir.path()).isNull());
    EXPECT_TRUE(VRLGCIDUtils::gcidForURL(QUrl(QStringLiteral("https://example.invalid/a"))).isNull());
    EXPECT_TRUE(VRLGCIDUtils::gcidFromCIDList(QByteArray()).isNull());
}

TEST(GCIDText, AbsentValuesPrintAsNil) {
    // A null GCID prints as the nil string, the same text as vrlNilGCIDString.
    EXPECT_EQ(VRLGCIDUtils::stringWithGCID(QByteArray()), QString::fromLatin1(vrlNilGCIDString));
    EXPECT_EQ(VRLGCIDUtils::stringArrayWithCIDList(QByteArray()), QStringList{VRLGCIDUtils::nilGCIDString()});
    // Only whole CIDs are printed.
    EXPECT_EQ(VRLGCIDUtils::stringArrayWithCIDList(QByteArray(45, '\x01')).size(), 2);
    // nilGCID hands out a reference to one shared object, so both calls give the same address.
    EXPECT_EQ(&VRLGCIDUtils::nilGCID(), &VRLGCIDUtils::nilGCID());
}

// gcidIsEqualToGCID treats an absent GCID and the nil GCID as equal. gcidIsEqualToGCIDString does
// not, as the check after the table shows.
TEST(GCIDEquality, AbsentAndNilAreOneValueOnlyBetweenGCIDs) {
    const QByteArray absent;
    const QByteArray nil = VRLGCIDUtils::nilGCID();
    const QByteArray a = QByteArray(20, '\x01');
    const QByteArray b = QByteArray(20, '\x02');
    struct Case {
        QByteArray first, second;
        bool equal;
    };
    const Case cases[] = {{absent, absent, true}, {absent, nil, true}, {nil, absent, true}, {nil, nil, true},
                          {absent, a, false},     {nil, a, false},     {a, absent, false},  {a, nil, false},
                          {a, a, true},           {a, b, false}};
    int row = 0;
    for (const Case& c : cases)
        EXPECT_EQ(VRLGCIDUtils::gcidIsEqualToGCID(c.first, c.second), c.equal) << "row " << row++;

    EXPECT_TRUE(VRLGCIDUtils::gcidIsEqualToGCIDString(nil, VRLGCIDUtils::nilGCIDString()));
    EXPECT_FALSE(VRLGCIDUtils::gcidIsEqualToGCIDString(absent, VRLGCIDUtils::nilGCIDString()));
    EXPECT_TRUE(
        VRLGCIDUtils::gcidIsEqualToGCIDString(a, QStringLiteral("0101010101010101010101010101010101010101")));
    // Server texts in lower case name the same bytes.
    const QByteArray abc = QByteArray::fromHex("27430d3b3b37c6a3f459daac1e3d217d0e55698e");
    // The hex text is compared without regard to case; a change in the last digit still makes it
    // unequal.
    EXPECT_TRUE(VRLGCIDUtils::gcidIsEqualToGCIDString(
        abc, QStringLiteral("27430d3b3b37c6a3f459daac1e3d217d0e55698e")));
    EXPECT_FALSE(VRLGCIDUtils::gcidIsEqualToGCIDString(
        abc, QStringLiteral("27430D3B3B37C6A3F459DAAC1E3D217D0E55698F")));
}
