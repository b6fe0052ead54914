// VRLTokenAnswer.cpp
//
// Thread: any.
#include "auth/VRLTokenAnswer.h"

#include "auth/VRLAccessToken.h"
#include "json/VRLJSON.h"

#include <cmath>

namespace VRLTokenAnswer {

namespace {

// This is a case-insensitive substring match, so "access_token", "Refresh_Token" and
// "client_secret" all count as secret names.
bool isSecretName(const QString& name) {
    for (const char* word : {"token", "secret", "password"})
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
    return false;
}

// Every text held under a secret's name, at any depth.
void collectSecrets(const QVariant& value, bool secret, QStringList& secrets) {
    // The secret flag is inherited downward. Once a member's name is secret, every non-empty
    // string anywhere below it, in nested maps or lists, is collected; numbers, booleans and empty
    // strings are not.
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            collectSecrets(it.value(), secret || isSecretName(it.key()), secrets);
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& element : value.toList())
            collectSecrets(element, secret, secrets);
    } else if (secret && value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
        secrets << value.toString();
    }
}

bool holdsSecret(const QString& text, const QStringList& secrets) {
    for (const QString& secret : secrets)
        if (text.contains(secret)) return true;
    return false;
}

// Masks what is held under a secret's name, and a secret repeated anywhere else (as a value or
// as a member name): the log shows the answer's shape, never a secret's text.
QVariant masked(const QVariant& value, bool secret, const QStringList& secrets) {
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QVariantMap out;
        int hidden = 0;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // A key that contains any collected secret becomes a numbered placeholder. The number
            // counts within this map only, so two masked keys stay separate entries instead of
            // overwriting each other.
            const QString key =
                holdsSecret(it.key(), secrets) ? QStringLiteral("(masked name %1)").arg(++hidden) : it.key();
            out.insert(key, masked(it.value(), secret || isSecretName(it.key()), secrets));
        }
        return out;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& element : list)
            element = masked(element, secret, secrets);
        return list;
    }
    // Invalid and null values pass through unchanged even under a secret name.
    if (!value.isValid() || value.isNull()) return value;
    const bool isText = value.typeId() == QMetaType::QString;
    // A value is kept when it is neither under a secret name nor a text containing a collected
    // secret. A secret that is not text, such as a number, is masked as "(not a text)" so its
    // value never shows.
    if (!secret && !(isText && holdsSecret(value.toString(), secrets))) return value;
    return VRLAccessToken::masked(isText ? value.toString() : QStringLiteral("(not a text)"));
}

} // namespace

bool isUsableToken(const QString& token) {
    // The bearer token characters: letters, digits, "-._~+/", and "=" only at the end.
    qsizetype padding = token.size();
    // Trailing "=" characters are set aside first. "abc==" checks only "abc", "==" alone leaves
    // nothing and is refused like "", and "a=b" fails because its "=" falls inside the checked
    // part.
    while (padding > 0 && token[padding - 1] == QLatin1Char('='))
        --padding;
    if (padding == 0) return false;
    for (qsizetype i = 0; i < padding; ++i) {
        const char16_t c = token[i].unicode();
        const bool letterOrDigit =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!letterOrDigit && c != u'-' && c != u'.' && c != u'_' && c != u'~' && c != u'+' && c != u'/')
            return false;
    }
    // Letters and "_" pass the character loop, so the stored form's separator needs its own test,
    // run over the whole token.
    return !token.contains(QLatin1String("__VRL__"));
}

Parsed parse(const VRLJSONValue& answer) {
    Parsed parsed;
    // The checks run in order. Anything not a dictionary is Unparseable. Any "error" member makes
    // the answer Refused, even when a token is present too.
    if (!answer.isDictionary()) return parsed;
    if (answer.contains("error")) {
        parsed.kind = Kind::Refused;
        parsed.refusal = answer["error"].toVariant();
        return parsed;
    }
    const VRLJSONValue access = answer["access_token"];
    if (!access.isString() || !isUsableToken(access.toString())) return parsed;
    const VRLJSONValue expiresIn = answer["expires_in"];
    qint64 lifetime = DefaultLifetimeSeconds;
    // For example, 7200.9 gives 7200, a missing member gives 3600, and a negative or non-finite
    // number or the text "7200" gives Unparseable. A value at or above ten years is capped at
    // MaximumLifetimeSeconds.
    if (expiresIn.exists()) {
        if (!expiresIn.isNumber()) return parsed;
        const double seconds = expiresIn.toDouble(-1);
        if (!std::isfinite(seconds) || seconds < 0) return parsed;
        lifetime = seconds >= double(MaximumLifetimeSeconds) ? MaximumLifetimeSeconds : qint64(seconds);
    }
    const VRLJSONValue refresh = answer["refresh_token"];
    // A refresh token that is present but malformed rejects the whole answer, not just that
    // member.
    if (refresh.exists()) {
        if (!refresh.isString() || !isUsableToken(refresh.toString())) return parsed;
        parsed.refreshToken = refresh.toString();
    }
    parsed.kind = Kind::Token;
    parsed.accessToken = access.toString();
    parsed.expiresInSeconds = lifetime;
    return parsed;
}

QString maskedForLog(const QByteArray& body) {
    const VRLResult<VRLJSONValue> decoded = VRLJSON::objectFromJSONData(body);
    // A body that does not decode, or is empty, is reported only by its byte count, so none of its
    // text reaches the log.
    if (!decoded.ok() || body.isEmpty())
        return QStringLiteral("(%1 bytes that are not JSON)").arg(body.size());
    const QVariant answer = decoded->toVariant();
    QStringList secrets;
    // Secrets are gathered over the whole answer before masking. A secret repeated elsewhere,
    // under a harmless name or as a member name, is then masked there too.
    collectSecrets(answer, false, secrets);
    const VRLResult<QByteArray> text = VRLJSON::JSONString(masked(answer, false, secrets));
    // If re-encoding fails, only the length is reported, never the raw body.
    if (!text.ok()) return QStringLiteral("(%1 bytes of JSON)").arg(body.size());
    return QString::fromUtf8(*text);
}

} // namespace VRLTokenAnswer
