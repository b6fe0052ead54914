// VRLJSONWriter.h
//
// The compact JSON writer: no whitespace, keys in the container's own iteration order, strings as
// raw UTF-8 with only the quotation mark, the backslash and control characters escaped, integers
// in plain decimal and doubles as "%.17g" (independent of the process locale). Used for the commit
// body; callers normally go through VRLJSON::JSONString. Thread: any.
#pragma once

#include "platform/VRLResult.h"
#include "json/VRLJSONValue.h"

#include <QByteArray>
#include <QVariant>

class VRLJSONWriter {
public:
    // Accepted QVariant kinds:
    //   dictionary  QVariantMap, QVariantHash, any other associative container QVariant can iterate
    //               (keys must be strings: "Key must be a string object." otherwise)
    //   array       QVariantList, QStringList, any other sequential container QVariant can iterate
    //   string      QString (a lone UTF-16 surrogate is written as U+FFFD)
    //   integer     bool is NOT one (written true/false); int, uint, qint64, quint64 and the other
    //               integer types; double and float as "%.17g" (finite values only)
    //   null        an invalid QVariant or std::nullptr_t
    //   VRLJSONValue as decoded
    // Anything else (QByteArray, QDateTime, QUrl...) fails with "Unable to serialize object class
    // <type name>.". The top level must be a dictionary or an array. Containers nested deeper
    // than VRLJSONReader::maximumNestingDepth are refused.
    static VRLResult<QByteArray> write(const QVariant& object);
    static VRLResult<QByteArray> write(const VRLJSONValue& object);
};
