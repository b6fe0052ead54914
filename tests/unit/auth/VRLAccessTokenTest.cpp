// VRLAccessTokenTest.cpp
//
// The token's keychain string form, the masking of secrets in logs and the query parameters of
// the code callback. Thread: main thread.
#include "auth/VRLAccessToken.h"
#include "auth/VRLAuthorizer.h"
#include "auth/VRLURLQueryString.h"

#include <gtest/gtest.h>

// The three fields are joined with "__VRL__", and the expiry is written as decimal seconds.
// Reading the text back gives equal fields, the fractional .5 included.
TEST(AccessToken, StringFormJoinsTheThreeFieldsAndReadsBack) {
    const VRLAccessToken token(QStringLiteral("A"), 1000000000.5, QStringLiteral("R"));
    EXPECT_EQ(token.stringRepresentation(), QStringLiteral("A__VRL__1000000000.5__VRL__R"));
    const std::optional<VRLAccessToken> back =
        VRLAccessToken::accessTokenWithStringRepresentation(token.stringRepresentation());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->accessToken(), QStringLiteral("A"));
    EXPECT_EQ(back->accessTokenExpirationSeconds(), 1000000000.5);
    EXPECT_EQ(back->refreshToken(), QStringLiteral("R"));
}

// Expiries up to 1765000000.123456, and down to 0, must be written without exponent notation. They
// must also read back exactly equal, so the formatting keeps every digit needed.
TEST(AccessToken, LargeAndFractionalExpiriesStayPlainDecimalText) {
    for (double expiry : {1e9, 1765000000.123456, 0.25, 0.0}) {
        const VRLAccessToken token(QStringLiteral("a"), expiry, QStringLiteral("r"));
        const QString text = token.stringRepresentation();
        EXPECT_FALSE(text.contains(QLatin1Char('e'))) << qPrintable(text);
        EXPECT_EQ(VRLAccessToken::accessTokenWithStringRepresentation(text)->accessTokenExpirationSeconds(),
                  expiry);
    }
}

// Splitting on the separator must give exactly three parts, so empty text, two parts, four parts
// and text with no separator all give nullopt.
TEST(AccessToken, TextsWithoutExactlyThreePartsAreNoToken) {
    for (const char* text : {"", "A__VRL__1000", "A__VRL__1__VRL__R__VRL__x", "no separator at all"})
        EXPECT_FALSE(VRLAccessToken::accessTokenWithStringRepresentation(QString::fromLatin1(text))) << text;
    // An empty refresh token (an answer that had none) still reads back.
    EXPECT_TRUE(VRLAccessToken::accessTokenWithStringRepresentation(QStringLiteral("A__VRL__5__VRL__")));
}

// Only the first four characters of a secret may show, as "AT01" does in the description; every
// character from the fifth on must be hidden. The check covers both the description and the masked
// answer.
TEST(AccessToken, DescriptionAndAnswersShowNoSecret) {
    const QString access = QStringLiteral("AT0123456789abcdefghijklmnopqrstuv");
    const QString refresh = QStringLiteral("RT9876543210zyxwvutsrqponmlkjihgf");
    const VRLAccessToken token(access, 2e9, refresh);
    for (const QString& text :
         {token.description(),
          VRLAuthorizer::maskedAnswerText(
              QStringLiteral(R"({"access_token": "%1", "expires_in": 3600, "refresh_token":"%2"})")
                  .arg(access, refresh))}) {
        EXPECT_FALSE(text.contains(access.mid(4))) << qPrintable(text);
        EXPECT_FALSE(text.contains(refresh.mid(4))) << qPrintable(text);
    }
    EXPECT_TRUE(token.description().startsWith(QStringLiteral("accessToken: AT01")));
}

TEST(AccessToken, MaskingWorksOnDecodedNamesAndValues) {
    const QString access = QStringLiteral("AT0123456789abcdefghijklmnopqrstuv");
    const QString refresh = QStringLiteral("RT9876543210zyxwvutsrqponmlkjihgf");
    const QString answers[] = {
        QStringLiteral(R"({"acc\u0065ss_token": "%1", "refresh\u005ftoken": "%2"})"),
        QStringLiteral(R"({"access_token" : "%1", "access_token": 1, "nested": {"refresh_token": ["%2"]}})"),
        QStringLiteral(
            R"({"access_token": "\u0041T0123456789abcdefghijklmnopqrstuv", "refresh_token": "%2"})"),
        QStringLiteral(R"({"error": "invalid_grant", "client_secret": "%1", "password": "%2"})"),
        QStringLiteral(R"({"access_token": "%1", "note": "issued %1", "%2": 1, "refresh_token": "%2"})"),
        QStringLiteral(R"({"access_token": "%1", broken %2)"), // not JSON: only its length shows
    };
    for (const QString& answer : answers) {
        const QString text = VRLAuthorizer::maskedAnswerText(answer.arg(access, refresh));
        EXPECT_FALSE(text.contains(access.mid(4))) << qPrintable(text);
        EXPECT_FALSE(text.contains(refresh.mid(4))) << qPrintable(text);
    }
    // Members that are not secret, such as "error", stay readable in the masked text.
    EXPECT_TRUE(VRLAuthorizer::maskedAnswerText(QStringLiteral(R"({"error": "invalid_grant"})"))
                    .contains(QStringLiteral("invalid_grant")));
}

// An empty access token part gives no token. Every wild expiry still gives a token whose seconds
// lie in [0, 1e11], with a valid QDateTime, and its string form reads back to an equal token.
TEST(AccessToken, StoredFormsWithoutABearerTokenOrWithAWildExpiryAreSafe) {
    EXPECT_FALSE(VRLAccessToken::accessTokenWithStringRepresentation(QStringLiteral("__VRL__5__VRL__R")));
    for (const char* expiry : {"nan", "inf", "-inf", "1e308", "-5", "junk"}) {
        const auto token = VRLAccessToken::accessTokenWithStringRepresentation(
            QStringLiteral("A__VRL__%1__VRL__R").arg(QLatin1String(expiry)));
        ASSERT_TRUE(token) << expiry;
        const double seconds = token->accessTokenExpirationSeconds();
        EXPECT_TRUE(seconds >= 0 && seconds <= 1e11) << expiry << " " << seconds;
        EXPECT_TRUE(token->accessTokenExpiration().isValid()) << expiry;
        EXPECT_EQ(VRLAccessToken::accessTokenWithStringRepresentation(token->stringRepresentation()), token);
    }
}

// Percent-decoding comes first and "+" becomes a space afterwards, so "%2B" also ends as a space
// ("1 2"). A later duplicate wins (a=2), and pieces whose name or value is not valid UTF-8 after
// decoding (%FF, %FE) are skipped. A piece without "=" ("x") and one with a second "=" ("k=v=w")
// are skipped too, while an empty name ("=e") is kept.
TEST(QueryStringParams, DecodesThenTurnsPlusIntoSpaceAndSkipsBadPieces) {
    struct Case {
        const char* url;
        QMap<QString, QString> expected;
    };
    const Case cases[] = {
        {"urn:ietf:wg:oauth:2.0:oob?code=a%20b+c&x", {{"code", "a b c"}}},
        {"http://h/cb?code=1%2B2", {{"code", "1 2"}}},
        {"http://h/cb?a=1&a=2&c=%C3%A9&d=%FF&%FE=x", {{"a", "2"}, {"c", QStringLiteral("é")}}},
        {"http://h/cb?k=v=w&=e", {{"", "e"}}},
        {"http://h/cb", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(queryStringParams(QUrl(QString::fromLatin1(c.url))), c.expected) << c.url;
}

// Each call takes the previous wait: 0 gives 30, and each later wait doubles. 1920 would double to
// 3840, so the wait is capped at 3600 and stays there.
TEST(RefreshBackoff, DoublesFromThirtySecondsUpToAnHour) {
    int wait = 0;
    std::vector<int> waits;
    for (int refusal = 0; refusal < 10; ++refusal)
        waits.push_back(wait = VRLAuthorizer::nextRefreshBackoffSeconds(wait));
    EXPECT_EQ(waits, (std::vector<int>{30, 60, 120, 240, 480, 960, 1920, 3600, 3600, 3600}));
}
