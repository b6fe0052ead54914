// VRLJSONWriterTest.cpp
//
// The compact writer: escaping, numbers, the refused inputs, and round trips through the reader.
#include "json/VRLJSON.h"

#include <QDateTime>
#include <QMap>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Tests the compact JSON writer behind VRLJSON::JSONString: which characters it escapes, how
// numbers, booleans and null are spelled, which inputs it refuses and with what message, and
// whether reader output writes back unchanged. Two helpers wrap every call. written expects
// success and returns an empty array on failure, so the comparison fails instead of the test
// crashing. writeError expects failure, checks the error's domain and code, then returns the
// description. The round-trip tests pass text through VRLJSON::objectFromJSONData and back through
// JSONString, comparing both bytes and values.
QByteArray written(const QVariant& object) {
    const VRLResult<QByteArray> result = VRLJSON::JSONString(object);
    EXPECT_TRUE(result.ok()) << qPrintable(result.error().description);
    return result.ok() ? result.value() : QByteArray();
}

// Every refusal carries this one domain and code -1, so the tests below tell refusals apart only
// by the description returned here.
QString writeError(const QVariant& object) {
    const VRLResult<QByteArray> result = VRLJSON::JSONString(object);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, QStringLiteral("VRLJSONErrorDomain"));
    EXPECT_EQ(result.error().code, -1);
    return result.error().description;
}

} // namespace

TEST(JSONWriter, EscapesOnlyWhatJSONRequires) {
    // Only the tab needs escaping here; the slash and the non-ASCII UTF-8 bytes are written
    // through untouched.
    EXPECT_EQ(written(QVariantMap{{"k", QString::fromUtf8("a\tb/\xC3\xA9")}}), "{\"k\":\"a\\tb/\xC3\xA9\"}");
    EXPECT_EQ(written(QVariantList{QStringLiteral("\"\\\b\f\n\r\x0b\x01\x1f")}),
              "[\"\\\"\\\\\\b\\f\\n\\r\\u000b\\u0001\\u001f\"]");
    // Characters beyond the BMP as four raw bytes; a lone surrogate cannot be UTF-8 and becomes U+FFFD.
    EXPECT_EQ(written(QVariantList{QString::fromUcs4(U"\U0001F600", 1)}), "[\"\xF0\x9F\x98\x80\"]");
    EXPECT_EQ(written(QVariantList{QString(QChar(0xD800)) + "x"}), "[\"\xEF\xBF\xBDx\"]");
}

TEST(JSONWriter, NumbersBooleansAndNull) {
    // Booleans stay true and false rather than 1 and 0, so the writer chooses by the variant's
    // type, not by its value.
    EXPECT_EQ(written(QVariantList{true, 1, false, 0}), "[true,1,false,0]");
    // Doubles keep 17 significant digits so each reads back to the same bits. That is why 0.1
    // shows its binary rounding. Integral values drop the fraction, negative zero keeps its sign,
    // and exponents carry a sign and at least two digits.
    EXPECT_EQ(written(QVariantList{0.1, -0.0, 1.0, 1e300, 2.5e-8}),
              "[0.10000000000000001,-0,1,1.0000000000000001e+300,2.4999999999999999e-08]");
    // The extremes of both 64-bit integer types are written exactly, and the narrower short and
    // uint types are accepted too.
    EXPECT_EQ(written(QVariantList{std::numeric_limits<qint64>::min(), std::numeric_limits<quint64>::max(),
                                   -7, QVariant::fromValue<short>(-3), QVariant::fromValue<uint>(7u)}),
              "[-9223372036854775808,18446744073709551615,-7,-3,7]");
    // An invalid QVariant and a null pointer both become null.
    EXPECT_EQ(written(QVariantList{QVariant(), QVariant::fromValue(nullptr)}), "[null,null]");
}

TEST(JSONWriter, RefusesWhatJSONCannotHold) {
    const QString notFinite =
        QStringLiteral("Floating point values must be finite.  JSON does not support NaN or Infinity.");
    EXPECT_EQ(writeError(QVariantList{std::nan("")}), notFinite);
    // Infinity is refused even two levels down, inside a map and then a list, so the finiteness
    // check reaches nested values.
    EXPECT_EQ(writeError(QVariantMap{{"x", QVariantList{std::numeric_limits<double>::infinity()}}}),
              notFinite);
    // The top level must be a list or a map; a bare string or number is refused with a message
    // naming its Qt type.
    EXPECT_EQ(
        writeError(QStringLiteral("text")),
        QStringLiteral("Unable to serialize object class QString, expected a NSArray or NSDictionary."));
    EXPECT_EQ(writeError(42),
              QStringLiteral("Unable to serialize object class int, expected a NSArray or NSDictionary."));
    // Inside a container, a value with no JSON form gets the shorter message without the
    // expected-container clause. Dates, URLs and byte arrays are refused rather than turned into
    // strings.
    EXPECT_EQ(writeError(QVariantList{QDateTime::currentDateTimeUtc()}),
              QStringLiteral("Unable to serialize object class QDateTime."));
    EXPECT_EQ(writeError(QVariantMap{{"u", QUrl("https://example.org")}}),
              QStringLiteral("Unable to serialize object class QUrl."));
    EXPECT_EQ(writeError(QVariantList{QByteArray("bytes")}),
              QStringLiteral("Unable to serialize object class QByteArray."));
    // A map whose keys are not strings is refused as a whole rather than written with its keys
    // converted to text.
    EXPECT_EQ(writeError(QVariant::fromValue(QMap<int, QString>{{1, "one"}})),
              QStringLiteral("Key must be a string object."));

    // Starting from one empty list, the loop adds maximumNestingDepth + 1 wrapping lists, just
    // past the limit the reader enforces.
    QVariant deep = QVariantList{};
    for (int i = 0; i < VRLJSONReader::maximumNestingDepth + 1; ++i)
        deep = QVariantList{deep};
    // The writer refuses this depth with the reader's own message, so the limits of the two sides
    // match.
    EXPECT_EQ(writeError(deep), VRLJSONReader::nestingTooDeepMessage());
}

TEST(JSONWriter, OtherQtContainersAreWritten) {
    // Qt containers other than QVariantList and QVariantMap are also written: string lists, typed
    // lists, hashes, and maps with string keys.
    EXPECT_EQ(written(QStringList{"a", "b"}), "[\"a\",\"b\"]");
    EXPECT_EQ(written(QVariant::fromValue(QList<int>{1, 2})), "[1,2]");
    EXPECT_EQ(written(QVariantHash{{"k", QVariantMap{}}}), "{\"k\":{}}");
    EXPECT_EQ(written(QVariant::fromValue(QMap<QString, int>{{"n", 3}})), "{\"n\":3}");
}

TEST(JSONWriter, CommitBodyRoundTripsThroughTheReader) {
    // A 40-character identifier, reused below for gcid and for both cidList entries.
    const QString gcid = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
    QVariantList actions;
    actions.append(QVariantMap{{"type", "new"},
                               {"fullPath", QString::fromUtf8("/Fotos/\xC3\xA9t\xC3\xA9 2012/a \"b\".jpg")},
                               {"isFolder", false},
                               {"fileSize", QVariant::fromValue<quint64>(5000000000ULL)},
                               {"gcid", gcid},
                               {"oldGcid", ""},
                               {"cidList", QStringList{gcid, gcid}}});
    actions.append(QVariantMap{{"type", "delete"},
                               {"fullPath", "/Old"},
                               {"isFolder", true},
                               {"fileSize", QVariant::fromValue<quint64>(0)},
                               {"gcid", QString(40, 'F')},
                               {"oldGcid", QString(40, 'F')}});
    const QVariantMap body{{"actions", actions}, {"hash", "h-17"}};
    // Keys come out in ascending order, as QVariantMap keeps them, so cidList leads the first
    // action and hash follows actions. The quotes inside the path are escaped; its non-ASCII bytes
    // are not.
    const QByteArray text = written(body);
    // Latin-1 byte copies of the two identifiers, spliced into the expected text.
    const QByteArray g = gcid.toLatin1(), f(40, 'F');
    EXPECT_EQ(
        text,
        "{\"actions\":[{\"cidList\":[\"" + g + "\",\"" + g +
            "\"],\"fileSize\":5000000000,\"fullPath\":\"/Fotos/\xC3\xA9t\xC3\xA9 2012/a \\\"b\\\".jpg\","
            "\"gcid\":\"" +
            g +
            "\",\"isFolder\":false,\"oldGcid\":\"\",\"type\":\"new\"},"
            "{\"fileSize\":0,\"fullPath\":\"/Old\",\"gcid\":\"" +
            f +
            "\",\"isFolder\":true,"
            "\"oldGcid\":\"" +
            f + "\",\"type\":\"delete\"}],\"hash\":\"h-17\"}");

    // The reader turns the written text into a VRLJSONValue tree, indexed below by key and by
    // position.
    const VRLResult<VRLJSONValue> read = VRLJSON::objectFromJSONData(text);
    ASSERT_TRUE(read.ok());
    const VRLJSONValue first = read.value()["actions"].at(0);
    EXPECT_EQ(first["fullPath"].toString(), actions[0].toMap()["fullPath"].toString());
    // 5000000000 does not fit in 32 bits, so this checks that the full unsigned 64-bit value
    // survives the text.
    EXPECT_EQ(first["fileSize"].toUInt64(), 5000000000ULL);
    // isBool, not just a false value, shows that false comes back as a boolean and not as 0.
    EXPECT_TRUE(first["isFolder"].isBool());
    EXPECT_EQ(first["cidList"].count(), 2);
    EXPECT_TRUE(read.value()["actions"].at(1)["isFolder"].toBool());
    EXPECT_EQ(read.value()["hash"].toString(), "h-17");
    // What the reader returns is written back byte for byte.
    const VRLResult<QByteArray> again = VRLJSON::JSONString(read.value());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), text);
}

TEST(JSONWriter, DecodedValuesWriteBackCompactly) {
    // Each case pairs loosely written input with the compact text expected back.
    struct Case {
        QByteArray input;
        QByteArray output;
    };
    // The cases cover whitespace removal, 3.0 and 1e2 written as integers, and a repeated key
    // where the later value wins. They also cover escaped characters that come back as raw UTF-8,
    // an unescaped slash, uppercase hex written back lowercase, and a surrogate pair joined into
    // one four-byte character.
    const Case cases[] = {
        {"[ 1 , -2 , 3.0 , -0 , 1e2 , 18446744073709551615 ]", "[1,-2,3,-0,100,18446744073709551615]"},
        {"{ \"a\" : [ true , false , null ] , \"a\" : { } , \"b\" : \"\\u00e9\\/\\u001F\" }",
         "{\"a\":{},\"b\":\"\xC3\xA9/\\u001f\"}"},
        {"[\"\\ud83d\\ude00\", \"tab\\there\"]", "[\"\xF0\x9F\x98\x80\",\"tab\\there\"]"},
    };
    for (const Case& c : cases) {
        const VRLResult<VRLJSONValue> read = VRLJSON::objectFromJSONData(c.input);
        ASSERT_TRUE(read.ok()) << c.input.constData();
        const VRLResult<QByteArray> text = VRLJSON::JSONString(read.value());
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(text.value(), c.output);
        // Inside a QVariant body a decoded value is written as it was read.
        EXPECT_EQ(written(QVariantList{QVariant::fromValue(read.value())}), "[" + c.output + "]");
        // Reading the written text again must give a value equal to the first read, so writing
        // loses nothing the reader kept.
        const VRLResult<VRLJSONValue> reread = VRLJSON::objectFromJSONData(text.value());
        ASSERT_TRUE(reread.ok());
        EXPECT_TRUE(reread.value() == read.value()) << c.input.constData();
    }
}
