// VRLJSON.h
//
// The JSON codec of the agent: strict reading of service answers into immutable VRLJSONValue
// trees, and compact writing of request bodies. Both directions report failures as VRLError in
// "VRLJSONErrorDomain" with code -1; reading errors also carry the byte offset and line number.
// Thread: any; every call is independent and values are immutable.
//
//     VRLResult<VRLJSONValue> answer = VRLJSON::objectFromJSONData(body);
//     if (!answer.ok()) {                         // answer.error() may be empty: no body at all
//         VRLLog("Error parsing json: %s", answer.error());
//         return;
//     }
//     VRLResult<QByteArray> text = VRLJSON::JSONString(QVariantMap{{"actions", actions}, {"hash", hash}});
#pragma once

#include "platform/VRLResult.h"
#include "json/VRLJSONReader.h"
#include "json/VRLJSONValue.h"
#include "json/VRLJSONWriter.h"

#include <QByteArray>
#include <QLatin1String>
#include <QVariant>

#include <optional>

inline constexpr QLatin1String vrlJSONErrorDomain("VRLJSONErrorDomain");
// User-info keys of reading errors; both hold quint64.
inline constexpr QLatin1String vrlJSONAtIndexKey("VRLJSONAtIndexKey");       // byte offset, from 0
inline constexpr QLatin1String vrlJSONLineNumberKey("VRLJSONLineNumberKey"); // line, from 1

class VRLJSON {
public:
    // Strict parse of a UTF-8 body: the top-level dictionary or array. On failure the error holds
    // the first defect; a null or empty body gives a failed result with an EMPTY error (no body is
    // not a decoding error: callers that test the error go on with an absent result).
    static VRLResult<VRLJSONValue> objectFromJSONData(const QByteArray& data) {
        return VRLJSONReader::parse(data);
    }

    // Compact UTF-8 JSON text of a dictionary or an array. See VRLJSONWriter for the accepted
    // QVariant kinds; a VRLJSONValue (also inside a QVariant) is written as it was read.
    static VRLResult<QByteArray> JSONString(const QVariant& object) { return VRLJSONWriter::write(object); }
    static VRLResult<QByteArray> JSONString(const VRLJSONValue& object) {
        return VRLJSONWriter::write(object);
    }

    // Where a reading error was found; absent for other errors.
    static std::optional<quint64> errorOffset(const VRLError& error) {
        return userInfoNumber(error, vrlJSONAtIndexKey);
    }
    static std::optional<quint64> errorLineNumber(const VRLError& error) {
        return userInfoNumber(error, vrlJSONLineNumberKey);
    }

private:
    static std::optional<quint64> userInfoNumber(const VRLError& error, QLatin1String key) {
        const QVariant v = error.userInfo.value(key);
        if (error.domain != vrlJSONErrorDomain || !v.isValid()) return std::nullopt;
        return v.toULongLong();
    }
};
