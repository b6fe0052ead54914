// VRLHTTPResponseHeadTest.cpp
//
// The head of an answer as a hostile server may write it: status lines, header lines and the
// announced length are read exactly or not at all.
#include "transport/VRLHTTPResponseHead.h"

#include <gtest/gtest.h>

TEST(ResponseHead, StatusLinesAreReadExactly) {
    struct Case {
        const char* line;
        int status; // 0: refused
    };
    // A status must be exactly three digits from 100 to 599 after a numeric version and a single
    // space. 99, 600 and 2000 are refused, as are a missing or non-digit version, a missing space
    // and another protocol name.
    for (const Case& c :
         {Case{"HTTP/1.1 200 OK", 200}, Case{"HTTP/2 307", 307}, Case{"HTTP/1.0 404 Not Found", 404},
          Case{"HTTP/1.1 99 Low", 0}, Case{"HTTP/1.1 600 High", 0}, Case{"HTTP/1.1 2000 Long", 0},
          Case{"HTTP/1.1 abc", 0}, Case{"HTTP/ 200", 0}, Case{"HTTP/1.x 200", 0}, Case{"HTTP/1.1 200OK", 0},
          Case{"ICY 200 OK", 0}}) {
        const auto status = VRLHTTPResponseHead::parseStatusLine(QByteArray(c.line));
        EXPECT_EQ(status ? status->status : 0, c.status) << c.line;
    }
    // The reason phrase is kept exactly as written, double space included.
    EXPECT_EQ(VRLHTTPResponseHead::parseStatusLine("HTTP/1.1 404 Not  Found")->message, "Not  Found");
}

TEST(ResponseHead, HeaderNamesAreTokensAndLengthsAreDigits) {
    // Whitespace around the value is trimmed.
    EXPECT_EQ(VRLHTTPResponseHead::parseHeaderLine("Location:  /x ")->second, "/x");
    // Refused lines are an empty name, a name with a space, a line without a colon, and a name
    // with a control byte.
    for (const char* line : {": v", "Bad Name: v", "no colon", "Na\x01me: v"})
        EXPECT_FALSE(VRLHTTPResponseHead::parseHeaderLine(QByteArray(line))) << line;
    struct Case {
        const char* value;
        qint64 length; // -1: refused
    };
    // Surrounding spaces and tabs are allowed, and a comma list of equal values counts as one
    // value, while "7, 8" is refused. Empty values, signs, hex, exponents, 20 digits that overflow
    // and a non-ASCII byte before the digit are all refused.
    for (const Case& c :
         {Case{"42", 42}, Case{" 42\t", 42}, Case{"7, 7", 7}, Case{"7, 8", -1}, Case{"", -1}, Case{"-1", -1},
          Case{"+5", -1}, Case{"0x10", -1}, Case{"1e3", -1}, Case{"99999999999999999999", -1},
          Case{"\xA0"
               "2",
               -1}}) {
        const auto length = VRLHTTPResponseHead::parseContentLength(QString::fromLatin1(c.value));
        EXPECT_EQ(length ? qint64(*length) : -1, c.length) << c.value;
    }
}
