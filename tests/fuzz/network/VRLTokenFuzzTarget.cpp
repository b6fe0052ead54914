// VRLTokenFuzzTarget.cpp
//
// Token answers, their log form and the stored token string. Whatever the bytes: no crash; a
// token is taken only as a usable text and survives the stored form unchanged; the log form of
// an answer never shows a token it holds; the stored form reads back to itself.
#include "VRLFuzzCheck.h"
#include "auth/VRLAccessToken.h"
#include "auth/VRLTokenAnswer.h"
#include "json/VRLJSON.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    const VRLResult<VRLJSONValue> answer = VRLJSON::objectFromJSONData(input);
    const QString logged = VRLTokenAnswer::maskedForLog(input);
    if (answer) {
        const VRLTokenAnswer::Parsed parsed = VRLTokenAnswer::parse(*answer);
        if (parsed.kind == VRLTokenAnswer::Kind::Token) {
            VRL_FUZZ_CHECK(VRLTokenAnswer::isUsableToken(parsed.accessToken), "unusable access token taken");
            VRL_FUZZ_CHECK(!parsed.refreshToken || VRLTokenAnswer::isUsableToken(*parsed.refreshToken),
                           "unusable refresh token taken");
            VRL_FUZZ_CHECK(parsed.expiresInSeconds >= 0 &&
                               parsed.expiresInSeconds <= VRLTokenAnswer::MaximumLifetimeSeconds,
                           "lifetime out of range");
            // The masked form shows at most four characters of a secret.
            if (parsed.accessToken.size() >= 8)
                VRL_FUZZ_CHECK(!logged.contains(parsed.accessToken), "access token in the log");
            if (parsed.refreshToken && parsed.refreshToken->size() >= 8)
                VRL_FUZZ_CHECK(!logged.contains(*parsed.refreshToken), "refresh token in the log");
            const VRLAccessToken token(parsed.accessToken, 1.7e9 + double(parsed.expiresInSeconds),
                                       parsed.refreshToken.value_or(QString()));
            const auto stored =
                VRLAccessToken::accessTokenWithStringRepresentation(token.stringRepresentation());
            VRL_FUZZ_CHECK(stored && *stored == token, "token does not survive its stored form");
        }
    }

    // The stored form as the keychain may hand it back, damaged or not.
    const auto stored = VRLAccessToken::accessTokenWithStringRepresentation(QString::fromUtf8(input));
    if (stored) {
        VRL_FUZZ_CHECK(!stored->accessToken().isEmpty(), "stored form without a bearer token");
        VRL_FUZZ_CHECK(stored->accessTokenExpiration().isValid(), "expiry not a date");
        const auto again =
            VRLAccessToken::accessTokenWithStringRepresentation(stored->stringRepresentation());
        VRL_FUZZ_CHECK(again && again->stringRepresentation() == stored->stringRepresentation(),
                       "stored form does not read back to itself");
        (void)stored->description();
    }
    return 0;
}
