// VRLJSONReaderTest.cpp
//
// The strict reader: every defect message with its offset and line, the number ranges, strings
// (escapes, surrogate pairs, UTF-8 validation), repeated keys and the nesting bound.
#include "json/VRLJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A failed parse fails the current test with the input and message attached, then returns a
// default value so the calling test can continue.
VRLJSONValue parsed(const QByteArray& text) {
    VRLResult<VRLJSONValue> result = VRLJSON::objectFromJSONData(text);
    EXPECT_TRUE(result.ok()) << text.constData() << " :: " << qPrintable(result.error().description);
    return result.ok() ? result.value() : VRLJSONValue();
}

// The only element of a one-element array.
VRLJSONValue element(const QByteArray& text) {
    // The value is reached by index 0 because a scalar cannot be parsed on its own; the top level
    // must be an array or object.
    return parsed(text).at(0);
}

struct ErrorCase {
    QByteArray input;
    QString message;
    // Offsets are byte indexes into the input and lines start at 1; -1 in either field skips that
    // check.
    qint64 offset = -1; // -1: not checked
    qint64 line = -1;
};

// Every error must carry the same domain, code -1, an offset and a line. The offset is also stored
// in userInfo as an unsigned 64-bit value.
void expectError(const ErrorCase& c) {
    const VRLResult<VRLJSONValue> result = VRLJSON::objectFromJSONData(c.input);
    ASSERT_FALSE(result.ok()) << c.input.constData();
    const VRLError& error = result.error();
    EXPECT_EQ(error.domain, QStringLiteral("VRLJSONErrorDomain"));
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.description, c.message) << c.input.constData();
    // A failed ASSERT here returns only from this helper, so the calling loop still runs its
    // remaining cases.
    ASSERT_TRUE(VRLJSON::errorOffset(error).has_value());
    ASSERT_TRUE(VRLJSON::errorLineNumber(error).has_value());
    EXPECT_EQ(error.userInfo.value(QStringLiteral("VRLJSONAtIndexKey")).metaType().id(),
              QMetaType::ULongLong);
    if (c.offset >= 0) {
        EXPECT_EQ(*VRLJSON::errorOffset(error), quint64(c.offset)) << c.input.constData();
    }
    if (c.line >= 0) {
        EXPECT_EQ(*VRLJSON::errorLineNumber(error), quint64(c.line)) << c.input.constData();
    }
}

const QString endOfBuffer = QStringLiteral("Reached the end of the buffer.");

} // namespace

TEST(JSONReader, StructuralDefectsHaveTheirMessagesOffsetsAndLines) {
    const ErrorCase cases[] = {
        {"42", "Expected either '[' or '{'.", 0, 1},
        {"\"text\"", "Expected either '[' or '{'.", 0},
        {"true", "Expected either '[' or '{'.", 0},
        {"false", "Expected either '[' or '{'.", 0},
        {"\n  null", "Expected either '[' or '{'.", 3, 2},
        {"\xEF\xBB\xBF{}", "Expected either '[' or '{'.", 0},
        {"[1,", endOfBuffer, 3},
        {"{\"a\"", endOfBuffer, 4},
        {"[\"abc", endOfBuffer, 5},
        {"[tr", endOfBuffer, 3},
        {"[1.", endOfBuffer, 3},
        {"[\"\\u12", endOfBuffer, 6},
        {" \r\n ", endOfBuffer, 4},
        {"[] x",
         "A valid JSON object was parsed but there were additional non-white-space characters "
         "remaining.",
         3, 1},
        {"{}\r\n\r\n}",
         "A valid JSON object was parsed but there were additional non-white-space characters "
         "remaining.",
         6, 3},
        {"[/* no */1]",
         "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', "
         "'\"STRING\"', 'NUMBER'.",
         1},
        {"[True]",
         "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', "
         "'\"STRING\"', 'NUMBER'.",
         1},
        {"[+1]",
         "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', "
         "'\"STRING\"', 'NUMBER'.",
         1},
        {"[1 2]", "Unexpected value.", 3},
        {"[[] {}]", "Unexpected value.", 4},
        {"[1,]", "Unexpected ']'.", 3},
        {"[,1]", "Unexpected ','.", 1},
        {"[1,,2]", "Unexpected ','.", 3},
        {"{\"a\":,}", "Unexpected ','.", 5},
        {"{,}", "Unexpected ','.", 1},
        {"[1,}", "Expected a value, not '}'", 3},
        {"{\"a\":]}", "Expected a value, not ']'", 5},
        {"{\"a\":1,2}", "Expected a \"STRING\", not '2'", 7},
        {"[}", "Expected a value or a ']', not '}'", 1},
        {"[1:", "Expected a comma or a ']', not ':'", 2},
        {"{12.5:2}", "Expected a \"STRING\" or a '}', not '12.5'", 1},
        {"{[", "Expected a \"STRING\" or a '}', not '['", 1},
        {"{\"a\":1 true}", "Expected a comma or a '}', not 'true'", 7},
        {"{\"a\" 1}", "Expected ':'.", 5},
        {"{\"a\",", "Expected ':'.", 4},
        {"{\"a\":1 \"b\":2}", "Unexpected string.", 7},
        {"{\"a\":1,}", "Unexpected '}'.", 7},
        {"{\r\n\"a\":1,\r\n}", "Unexpected '}'.", 11, 3},
        {"[\r\r1 2]", "Unexpected value.", 5, 3},
        {"[\n\n\n1,\n]", "Unexpected ']'.", 7, 5},
    };
    // Each case is checked on its own, so one mismatch does not hide the later ones.
    for (const ErrorCase& c : cases)
        expectError(c);
}

// Control-character errors point at the offending byte. UTF-8 errors point at the opening quote's
// following byte, offset 2, where the string body starts, except when text or an escape comes
// first. In the "\\n escaped, then \xfe" case the 0xFE sits at offset 19. A high surrogate escape
// not followed by a low one fails at offset 8, just past its six characters. A multi-byte sequence
// cut off by the end of input gets its own message.
TEST(JSONReader, StringDefectsHaveTheirMessages) {
    const QString illegalUtf8 = QStringLiteral("Illegal UTF8 sequence found in \"\" string.");
    const QString cutUtf8 = QStringLiteral("End of buffer reached while parsing UTF8 in \"\" string.");
    const QString noLowSurrogate = QStringLiteral(
        "Required a second \\u Unicode escape sequence following a surrogate \\u Unicode escape sequence.");
    // The rows with 20 ordinary characters before the bad byte check that offsets stay right when
    // longer runs of characters are scanned.
    const ErrorCase cases[] = {
        {"[\"a\x01\"]", "Invalid character < 0x20 found in string: 0x01.", 3},
        {"[\"line\nbreak\"]", "Invalid character < 0x20 found in string: 0x0a.", 6, 1},
        {"[\"0123456789abcdefghij\x1f\"]", "Invalid character < 0x20 found in string: 0x1f.", 22},
        {"[\"a\\qb\"]", "Invalid escape sequence found in \"\" string.", 3},
        {"[\"\\u12G4\"]",
         "Unexpected character found in \\u Unicode escape sequence.  Found 'G', expected "
         "[0-9a-fA-F].",
         6},
        {"[\"\\ud83d\"]", noLowSurrogate, 8},
        {"[\"\\ud83dx\"]", noLowSurrogate, 8},
        {"[\"\\ud83d\\n\"]", noLowSurrogate, 8},
        {"[\"\\ud83d\\u0041\"]", noLowSurrogate, 8},
        {"[\"\\ud83d\\ud83d\"]", noLowSurrogate, 8},
        {"[\"\\ude00\"]", "Illegal \\u Unicode escape sequence.", 2},
        {"[\"\xff\"]", illegalUtf8, 2},
        {"[\"\xc0\x80\"]", illegalUtf8, 2},         // overlong NUL
        {"[\"\xe0\x9f\xbf\"]", illegalUtf8, 2},     // overlong three-byte form
        {"[\"\xed\xa0\x80\"]", illegalUtf8, 2},     // encoded surrogate
        {"[\"\xf4\x90\x80\x80\"]", illegalUtf8, 2}, // above U+10FFFF
        {"[\"\xc3(\"]", illegalUtf8, 2},            // missing continuation byte
        {"[\"0123456789abcdefghij\x80\"]", illegalUtf8, 22},
        {"[\"\\n escaped, then \xfe\"]", illegalUtf8, 19},
        {"[\"\xe2\x82", cutUtf8, 2},
        {"[\"\xf0\x9f\x98", cutUtf8, 2},
    };
    for (const ErrorCase& c : cases)
        expectError(c);
}

TEST(JSONReader, NumberDefectsAndRangesHaveTheirMessages) {
    // Malformed numbers fail at offset 1, where the number starts. One below the int64 minimum and
    // one above the uint64 maximum are range errors that name the limit. A double overflow or
    // underflow quotes the original text.
    const ErrorCase cases[] = {
        {"[01]", "Invalid number.", 1},
        {"[-]", "Invalid number.", 1},
        {"[-a]", "Invalid number.", 1},
        {"[1.e5]", "Invalid number.", 1},
        {"[1.2.3]", "Invalid number.", 1},
        {"[2-1]", "Invalid number.", 1},
        {"[1e+]", "Invalid number.", 1},
        {"[-9223372036854775809]",
         "The value '-9223372036854775809' exceeded the minimum value that could be "
         "represented: -9223372036854775808.",
         1},
        {"[-99999999999999999999999]", "The value '-99999999999999999999999' exceeded the minimum value that "
                                       "could be represented: -9223372036854775808."},
        {"[18446744073709551616]",
         "The value '18446744073709551616' exceeded the maximum value that could be "
         "represented: 18446744073709551615.",
         1},
        {"[1e400]", "The value '1e400' could not be represented as a 'double' due to overflow.", 1},
        {"[-123.5E+999]", "The value '-123.5E+999' could not be represented as a 'double' due to overflow."},
        {"[1e-400]", "The value '1e-400' could not be represented as a 'double' due to underflow."},
        {"[0.000123e-330]",
         "The value '0.000123e-330' could not be represented as a 'double' due to underflow."},
    };
    for (const ErrorCase& c : cases)
        expectError(c);
}

// Both a null and an empty body fail with an empty error, so a caller can tell "no body" apart
// from a malformed one.
TEST(JSONReader, NullOrEmptyBodyIsAbsentWithoutError) {
    for (const QByteArray& body : {QByteArray(), QByteArray("")}) {
        const VRLResult<VRLJSONValue> result = VRLJSON::objectFromJSONData(body);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.error().isEmpty());
    }
}

TEST(JSONReader, EmptyContainersAndTrailingWhitespace) {
    EXPECT_TRUE(parsed("[]").isArray());
    EXPECT_EQ(parsed("[]").count(), 0);
    EXPECT_TRUE(parsed(" {} ").isDictionary());
    // Trailing "\r\n\t \n" after the closing brace is whitespace, not extra content.
    EXPECT_EQ(parsed("{\"a\":[{}]}\r\n\t \n")["a"].count(), 1);
}

// Any non-negative integer is UInt64, even one that fits in int64 such as 9223372036854775807 or
// 0; negative integers are Int64. A conversion that does not fit returns the given default, so the
// uint64 maximum read as int64 gives -7.
TEST(JSONReader, IntegersKeepTheirSignedOrUnsignedRange) {
    const VRLJSONValue max = element("[18446744073709551615]");
    EXPECT_EQ(max.kind(), VRLJSONValue::Kind::UInt64);
    EXPECT_EQ(max.toUInt64(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(max.toInt64(-7), -7); // does not fit

    const VRLJSONValue min = element("[-9223372036854775808]");
    EXPECT_EQ(min.kind(), VRLJSONValue::Kind::Int64);
    EXPECT_EQ(min.toInt64(), std::numeric_limits<qint64>::min());

    EXPECT_EQ(element("[9223372036854775807]").kind(), VRLJSONValue::Kind::UInt64);
    EXPECT_EQ(element("[0]").kind(), VRLJSONValue::Kind::UInt64);
    EXPECT_EQ(element("[-1]").toInt64(), -1);
    EXPECT_EQ(element("[-1]").toUInt64(99), 99u);
}

TEST(JSONReader, DoublesIncludingNegativeZeroAndRangeEnds) {
    // Negative zero is read as a Double rather than an integer, so its sign bit survives.
    for (const char* text : {"[-0]", "[-0.0]", "[-0e5]"}) {
        const VRLJSONValue zero = element(text);
        EXPECT_EQ(zero.kind(), VRLJSONValue::Kind::Double) << text;
        EXPECT_TRUE(std::signbit(zero.toDouble())) << text;
    }
    EXPECT_EQ(element("[1.5e3]").toDouble(), 1500.0);
    EXPECT_EQ(element("[1E-2]").toDouble(), 0.01);
    EXPECT_EQ(element("[2.5e+2]").toDouble(), 250.0);
    EXPECT_EQ(element("[1.7976931348623157e308]").toDouble(), std::numeric_limits<double>::max());
    EXPECT_EQ(element("[4.9e-324]").toDouble(), std::numeric_limits<double>::denorm_min());
    // A literal zero with a huge negative exponent is plain 0.0; only a nonzero value that rounds
    // to zero, like 1e-400, is an underflow error.
    EXPECT_EQ(element("[0e-999]").toDouble(), 0.0); // zero is not an underflow
    // A number with more digits than any integer type can hold, written with a fraction, rounds to
    // the nearest double.
    EXPECT_EQ(element("[123456789012345678901234567890.0]").toDouble(), 1.2345678901234568e29);
    EXPECT_EQ(element("[0.1]").toDouble(), 0.1);
}

// true can be read as the number 1 but is not a number kind, and it does not compare equal to the
// integer 1.
TEST(JSONReader, BooleansAndNullAreTheirOwnKinds) {
    const VRLJSONValue v = parsed("[true,false,null,1]");
    EXPECT_TRUE(v.at(0).isBool());
    EXPECT_FALSE(v.at(0).isNumber());
    EXPECT_EQ(v.at(0).toInt64(), 1); // readable as a number
    EXPECT_FALSE(v.at(1).toBool(true));
    EXPECT_TRUE(v.at(2).isNull());
    // JSON null is present and distinct from the absent value a failed lookup returns.
    EXPECT_FALSE(v.at(2).isAbsent());
    EXPECT_FALSE(v.at(3).isBool());
    EXPECT_FALSE(v.at(0) == v.at(3)); // true is not 1
}

TEST(JSONReader, EscapesAndSurrogatePairsDecode) {
    EXPECT_EQ(element("[\"\\ud83d\\ude00\"]").utf8(), QByteArrayView("\xF0\x9F\x98\x80"));
    EXPECT_EQ(element("[\"\\uD83D\\uDE00\"]").toString(), QString::fromUcs4(U"\U0001F600", 1));
    EXPECT_EQ(element("[\"\\u00e9\\u20AC\"]").toString(), QString::fromUtf8("\xC3\xA9\xE2\x82\xAC"));
    EXPECT_EQ(element("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]").utf8(), QByteArrayView("\"\\/\b\f\n\r\t"));
    const VRLJSONValue nul = element("[\"a\\u0000b\"]");
    EXPECT_EQ(nul.utf8().size(), 3);
    EXPECT_EQ(nul.utf8(), QByteArrayView("a\0b", 3));
    // Raw UTF-8 of every length passes as it is, before and after escapes.
    const QByteArray raw = "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E long enough to be scanned in blocks";
    // Raw multi-byte UTF-8 is copied unchanged whether or not an escape comes before it.
    EXPECT_EQ(element("[\"" + raw + "\"]").utf8(), QByteArrayView(raw));
    EXPECT_EQ(element("[\"\\t" + raw + "\"]").utf8(), QByteArrayView("\t" + raw));
}

// A repeated key keeps its first position but takes the last value, so the count stays 2 and the
// key order stays a, b.
TEST(JSONReader, RepeatedKeyKeepsTheLastValue) {
    const VRLJSONValue small = parsed("{\"a\":1,\"b\":true,\"a\":2}");
    EXPECT_EQ(small.count(), 2);
    EXPECT_EQ(small["a"].toInt64(), 2);
    EXPECT_EQ(small.keys(), QStringList({"a", "b"}));
    // Keys are compared after unescaping.
    EXPECT_EQ(parsed("{\"a\":1,\"\\u0061\":3}")["a"].toInt64(), 3);

    // Large dictionaries are indexed; repeated keys there too.
    QByteArray text = "{";
    // Forty distinct keys, then repeats of key7 and key39 plus the empty key, give 41 members in
    // all.
    for (int i = 0; i < 40; ++i)
        text += "\"key" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    text += "\"key7\":\"seven\",\"key39\":null,\"\":0}";
    const VRLJSONValue large = parsed(text);
    EXPECT_EQ(large.count(), 41);
    for (int i = 0; i < 40; ++i) {
        const VRLJSONValue v = large["key" + QByteArray::number(i)];
        if (i == 7)
            EXPECT_EQ(v.toString(), "seven");
        else if (i == 39)
            EXPECT_TRUE(v.isNull());
        else
            EXPECT_EQ(v.toInt64(-1), i);
    }
    EXPECT_TRUE(large[""].isInteger());
    EXPECT_TRUE(large["key40"].isAbsent());
    // key7's value was replaced by "seven", but its position is still 7.
    EXPECT_EQ(large.keyAt(7), QByteArrayView("key7")); // first position kept
}

// Exactly the bound in nested arrays parses. One more fails at offset bound, the bracket that goes
// too deep. Unclosed input hits the depth error before it reaches the end of the buffer.
TEST(JSONReader, NestingIsBoundedWithAClearError) {
    const int bound = VRLJSONReader::maximumNestingDepth;
    ASSERT_GE(bound, 512);
    const QByteArray deepest = QByteArray(bound, '[') + QByteArray(bound, ']');
    EXPECT_TRUE(VRLJSON::objectFromJSONData(deepest).ok());

    const QString message =
        QStringLiteral("Nesting too deep: more than %1 arrays and objects inside each other.").arg(bound);
    expectError({QByteArray(bound + 1, '[') + QByteArray(bound + 1, ']'), message, bound});
    expectError({QByteArray(100000, '['), message, bound});
    QByteArray mixed;
    // Each repeat opens an object and then an array, so depth counts both kinds together.
    for (int i = 0; i < 100000; ++i)
        mixed += "{\"a\":[";
    expectError({mixed, message});
}

TEST(JSONReader, ValuesOutliveTheInputBuffer) {
    VRLJSONValue name;
    {
        QByteArray body = "{\"contents\":[{\"fullPath\":\"/r\xC3\xA9sum\xC3\xA9.txt\"}]}";
        name = parsed(body)["contents"].at(0)["fullPath"];
        // The parsed value owns its own bytes, so overwriting the source buffer afterwards leaves
        // name unchanged.
        body.fill('x'); // the caller reuses its buffer
    }
    EXPECT_EQ(name.toString(), QString::fromUtf8("/r\xC3\xA9sum\xC3\xA9.txt"));

    // A buffer that does not own its bytes is copied.
    char bytes[] = "[\"borrowed\"]";
    // fromRawData does not copy, so the reader must copy; changing bytes[2] afterwards must not
    // show up in the value.
    const VRLJSONValue borrowed = element(QByteArray::fromRawData(bytes, sizeof bytes - 1));
    bytes[2] = 'X';
    EXPECT_EQ(borrowed.toString(), "borrowed");
}
