// VRLListEntryCheck.cpp
//
// Type and range checks of list entries. Thread: any.
#include "api/VRLListEntryCheck.h"

#include <limits>

namespace {

// Passes only a string of exactly 40 bytes in which every byte is a digit or a letter from a to f
// in either case. The length counts UTF-8 bytes, so any non-ASCII character makes the entry fail.
bool isHex40(const VRLJSONValue& value) {
    if (!value.isString()) return false;
    const QByteArrayView text = value.utf8();
    if (text.size() != 40) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// A whole number from 0 to `highest` (the reader keeps numbers without a sign as unsigned).
bool isCountUpTo(const VRLJSONValue& value, quint64 highest) {
    // An unsigned value only needs the upper bound. A signed one must also be at least 0, so -1
    // fails, while 5 passes when `highest` is 5.
    if (value.kind() == VRLJSONKind::UInt64) return value.toUInt64() <= highest;
    return value.kind() == VRLJSONKind::Int64 && value.toInt64() >= 0 && quint64(value.toInt64()) <= highest;
}

// Builds, for example, "\"gcid\" holds a <kind name>, not a string", where the kind name comes
// from the value's actual JSON kind.
QString wrong(const char* member, const VRLJSONValue& value, const char* expected) {
    return QStringLiteral("\"%1\" holds a %2, not %3")
        .arg(QLatin1String(member), QLatin1String(VRLJSONValue::kindName(value.kind())),
             QLatin1String(expected));
}

} // namespace

// The checks run in a fixed order and the first one that fails is reported. A null QString (from
// `{}`) means the entry passed every check.
QString VRLListEntryCheck::problemWith(const VRLJSONValue& entry) {
    if (!entry.isDictionary()) return QStringLiteral("not an object");
    const VRLJSONValue path = entry["fullPath"];
    if (!path.isString()) return wrong("fullPath", path, "a string");
    for (const char* member : {"deleted", "isFolder"}) {
        const VRLJSONValue flag = entry[member];
        // A missing flag is allowed; only one that is present with another type fails.
        if (flag.exists() && !flag.isBool()) return wrong(member, flag, "a boolean");
    }
    const VRLJSONValue size = entry["fileSize"];
    // The bound is qint64's maximum, so an accepted size fits a signed 64-bit byte count. An
    // integer outside 0 to that bound gets the range message; any other kind gets the type
    // message.
    if (size.exists() && !isCountUpTo(size, quint64(std::numeric_limits<qint64>::max())))
        return size.isInteger() ? QStringLiteral("\"fileSize\" is out of range")
                                : wrong("fileSize", size, "a whole number of bytes");
    const VRLJSONValue gcid = entry["gcid"];
    if (gcid.exists() && !isHex40(gcid))
        return gcid.isString() ? QStringLiteral("\"gcid\" is not 40 hexadecimal characters")
                               : wrong("gcid", gcid, "a string");
    const VRLJSONValue host = entry["hostId"];
    // The accepted range is 0 to 32767, the largest qint16.
    if (host.exists() && !isCountUpTo(host, quint64(std::numeric_limits<qint16>::max())))
        return host.isInteger() ? QStringLiteral("\"hostId\" is out of range")
                                : wrong("hostId", host, "an index");
    // The flags were checked above, so a flag that is present is a boolean here. Folders and
    // deleted entries need neither size nor content hash.
    const bool live = !entry["deleted"].toBool() && !entry["isFolder"].toBool();
    if (live && !size.exists()) return QStringLiteral("a file without \"fileSize\"");
    if (live && !gcid.exists()) return QStringLiteral("a file without \"gcid\"");
    return {};
}

QString VRLListEntryCheck::pathForLog(const VRLJSONValue& entry) {
    const VRLJSONValue path = entry["fullPath"];
    // Falls back to a fixed text, so an entry rejected for its path can still be named in a log
    // line.
    return path.isString() ? path.toString() : QStringLiteral("(no path)");
}
