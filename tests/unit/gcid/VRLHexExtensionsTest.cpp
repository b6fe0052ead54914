// Hex text forms and digests of byte arrays.
#include "gcid/VRLHexExtensions.h"
#include "gcid/VRL_SHA1.h"

#include <gtest/gtest.h>

// Upper-case digits, high nibble first, so 0x0a becomes "0A". An empty array gives an empty
// string.
TEST(HexExtensions, EncodesUpperCaseHighNibbleFirst) {
    EXPECT_EQ(vrlHexString(QByteArray::fromRawData("\x00\x0a\xbc\xff", 4)), QStringLiteral("000ABCFF"));
    EXPECT_EQ(vrlHexString(QByteArray()), QString());
}

// An odd-length text is padded on the left, so "ABC" gives 0A BC. Any non-hex UTF-16 unit reads as
// 0 instead of failing, so "1g" gives 0x10. In the last row, é, F and the two surrogate units make
// four units, giving 0F 00.
TEST(HexExtensions, DecodesLeniently) {
    struct Case {
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {QStringLiteral("ABC"), QByteArray("\x0a\xbc", 2)},
        {QStringLiteral("abcdef"), QByteArray("\xab\xcd\xef", 3)},
        {QStringLiteral("ABCDEF"), QByteArray("\xab\xcd\xef", 3)},
        {QStringLiteral("zz"), QByteArray("\x00", 1)},
        {QStringLiteral("1g"), QByteArray("\x10", 1)},
        // Non-ASCII characters (UTF-16 units) count as 0 like any other non-digit.
        {QStringLiteral("\u00e9F\U0001F600"), QByteArray("\x0f\x00", 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vrlDataWithHexBytes(c.text), c.bytes) << c.text.toStdString();
    const QByteArray empty = vrlDataWithHexBytes(QString());
    EXPECT_TRUE(empty.isEmpty());
}

TEST(HexExtensions, DigestsMatchPublishedVectors) {
    // Checked against the standard test vectors for "abc", so the digest helpers and the hex
    // encoder are verified together.
    EXPECT_EQ(vrlHexString(vrl_SHA1("abc")), QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D"));
    EXPECT_EQ(vrlHexString(vrl_MD5("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
}
