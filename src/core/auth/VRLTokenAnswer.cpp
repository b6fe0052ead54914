// VRLTokenAnswer.cpp
//
// Thread: any.
#include "auth/VRLTokenAnswer.h"

#include "auth/VRLAccessToken.h"
#include "json/VRLJSON.h"

#include <cmath>

namespace VRLTokenAnswer {

namespace {

bool isSecretName(const QString& name) {
    for (const char* word : {"token", "secret", "password"})
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive)) return true;
    return false;
}

QVariant masked(const QVariant& value, bool secret) {
    if (value.typeId() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = masked(it.value(), secret || isSecretName(it.key()));
        return map;
    }
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& element : list)
            element = masked(element, secret);
        return list;
    }
    if (!secret || !value.isValid() || value.isNull()) return value;
    return VRLAccessToken::masked(value.typeId() == QMetaType::QString ? value.toString()
                                                                       : QStringLiteral("(not a text)"));
}

} // namespace

bool isUsableToken(const QString& token) {
    if (token.isEmpty() || token.contains(QLatin1String("__VRL__"))) return false;
    for (const QChar c : token)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) return false;
    return true;
}

Parsed parse(const VRLJSONValue& answer) {
    Parsed parsed;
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
    if (expiresIn.exists()) {
        if (!expiresIn.isNumber()) return parsed;
        const double seconds = expiresIn.toDouble(-1);
        if (!std::isfinite(seconds) || seconds < 0) return parsed;
        lifetime = seconds >= double(MaximumLifetimeSeconds) ? MaximumLifetimeSeconds : qint64(seconds);
    }
    const VRLJSONValue refresh = answer["refresh_token"];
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
    if (!decoded.ok() || body.isEmpty())
        return QStringLiteral("(%1 bytes that are not JSON)").arg(body.size());
    const VRLResult<QByteArray> text = VRLJSON::JSONString(masked(decoded->toVariant(), false));
    if (!text.ok()) return QStringLiteral("(%1 bytes of JSON)").arg(body.size());
    return QString::fromUtf8(*text);
}

} // namespace VRLTokenAnswer
