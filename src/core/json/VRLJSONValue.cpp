// VRLJSONValue.cpp
//
// Read-only access to decoded JSON values. Thread: any.
#include "json/VRLJSONValue.h"

#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A view of a node's bytes in place, with no copy; it is valid only while the node's document
// lives.
QByteArrayView bytesOf(const VRLJSONNode& node) {
    return QByteArrayView(node.s, qsizetype(node.size));
}

// Keys and values interleave in items (key i at 2i, its value at 2i+1). Without the Indexed flag
// the keys are scanned in order, length first. With it, keyIndex() lists member positions ordered
// by vrlJSONKeyLess and a binary search is used instead. Null when the key is missing.
const VRLJSONNode* findMember(const VRLJSONNode& dict, QByteArrayView key) {
    const VRLJSONNode* items = dict.items;
    if (!(dict.flags & VRLJSONNode::Indexed)) {
        for (quint32 i = 0; i < dict.size; ++i) {
            const VRLJSONNode& k = items[2 * i];
            if (k.size == quint32(key.size()) && vrlJSONSameBytes(k.s, key.data(), k.size))
                return &items[2 * i + 1];
        }
        return nullptr;
    }
    const quint32* index = dict.keyIndex();
    quint32 low = 0, high = dict.size;
    // Lower bound: low ends at the first sorted position whose key is not less than key, or at
    // size when every key is less. With sorted keys a, c, e and key d it stops at e, which then
    // fails the equality test below.
    while (low < high) {
        const quint32 mid = low + (high - low) / 2;
        const QByteArrayView midKey = bytesOf(items[2 * index[mid]]);
        if (vrlJSONKeyLess(midKey, key))
            low = mid + 1;
        else
            high = mid;
    }
    if (low < dict.size && bytesOf(items[2 * index[low]]) == key) return &items[2 * index[low] + 1];
    return nullptr;
}

// Two numbers of any numeric kinds, compared exactly by value.
bool numbersEqual(const VRLJSONNode& a, const VRLJSONNode& b) {
    // A double equals an integer only when it is finite, whole and inside that integer kind's
    // range, and then only after a cast: 1.0 matches Int64 1, while 1.5 or 1e20 never do. The
    // half-open bounds keep the cast defined, since 2^63 does not fit qint64.
    auto asDoubleEqual = [](double d, const VRLJSONNode& n) {
        if (n.kind == VRLJSONKind::Double) return d == n.d;
        // An integral double within 2^64 converts exactly; anything else cannot equal an integer.
        if (!std::isfinite(d) || d != std::trunc(d)) return false;
        if (n.kind == VRLJSONKind::Int64)
            return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && qint64(d) == n.i;
        return d >= 0 && d < 18446744073709551616.0 && quint64(d) == n.u;
    };
    if (a.kind == VRLJSONKind::Double) return asDoubleEqual(a.d, b);
    if (b.kind == VRLJSONKind::Double) return asDoubleEqual(b.d, a);
    if (a.kind == b.kind) return a.u == b.u;
    // Here one side is Int64 and the other UInt64: a negative value never matches, and Int64 5
    // equals UInt64 5.
    const qint64 s = a.kind == VRLJSONKind::Int64 ? a.i : b.i;
    const quint64 u = a.kind == VRLJSONKind::UInt64 ? a.u : b.u;
    return s >= 0 && quint64(s) == u;
}

bool isNumberKind(VRLJSONKind k) {
    return k == VRLJSONKind::Int64 || k == VRLJSONKind::UInt64 || k == VRLJSONKind::Double;
}

bool nodesEqual(const VRLJSONNode& a, const VRLJSONNode& b) {
    // Numbers are checked before kinds so that different numeric kinds can still be equal; any
    // other pair of different kinds is unequal.
    if (isNumberKind(a.kind) && isNumberKind(b.kind)) return numbersEqual(a, b);
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case VRLJSONKind::Absent:
    case VRLJSONKind::Null:
        return true;
    case VRLJSONKind::Bool:
        return a.u == b.u;
    case VRLJSONKind::String:
        return bytesOf(a) == bytesOf(b);
    case VRLJSONKind::Array:
        if (a.size != b.size) return false;
        for (quint32 i = 0; i < a.size; ++i)
            if (!nodesEqual(a.items[i], b.items[i])) return false;
        return true;
    case VRLJSONKind::Dictionary:
        if (a.size != b.size) return false;
        for (quint32 i = 0; i < a.size; ++i) {
            // Each member of a is looked up by key in b, so member order does not matter; equal
            // sizes plus a match for every key of a decide equality.
            const VRLJSONNode* other = findMember(b, bytesOf(a.items[2 * i]));
            if (!other || !nodesEqual(a.items[2 * i + 1], *other)) return false;
        }
        return true;
    default:
        return false;
    }
}

// Dictionaries become QVariantMap, which orders by QString key, so their own iteration order is
// lost; Absent and unknown kinds give an invalid QVariant.
QVariant nodeToVariant(const VRLJSONNode& n) {
    switch (n.kind) {
    case VRLJSONKind::Null:
        return QVariant::fromValue(nullptr);
    case VRLJSONKind::Bool:
        return QVariant(n.u != 0);
    case VRLJSONKind::Int64:
        return QVariant(n.i);
    case VRLJSONKind::UInt64:
        return QVariant(n.u);
    case VRLJSONKind::Double:
        return QVariant(n.d);
    case VRLJSONKind::String:
        return QVariant(QString::fromUtf8(n.s, qsizetype(n.size)));
    case VRLJSONKind::Array: {
        QVariantList list;
        list.reserve(n.size);
        for (quint32 i = 0; i < n.size; ++i)
            list.append(nodeToVariant(n.items[i]));
        return list;
    }
    case VRLJSONKind::Dictionary: {
        QVariantMap map;
        for (quint32 i = 0; i < n.size; ++i)
            map.insert(QString::fromUtf8(n.items[2 * i].s, qsizetype(n.items[2 * i].size)),
                       nodeToVariant(n.items[2 * i + 1]));
        return map;
    }
    default:
        return QVariant();
    }
}

} // namespace

const char* VRLJSONValue::kindName(Kind kind) {
    switch (kind) {
    case Kind::Absent:
        return "absent";
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return "bool";
    case Kind::Int64:
        return "int64";
    case Kind::UInt64:
        return "uint64";
    case Kind::Double:
        return "double";
    case Kind::String:
        return "string";
    case Kind::Array:
        return "array";
    case Kind::Dictionary:
        return "dictionary";
    }
    return "unknown";
}

bool VRLJSONValue::toBool(bool defaultValue) const {
    // Booleans and both integer kinds are read through u; a double is true when not equal to zero,
    // so -0.0 gives false.
    switch (kind()) {
    case Kind::Bool:
    case Kind::Int64:
    case Kind::UInt64:
        return m_node->u != 0;
    case Kind::Double:
        return m_node->d != 0;
    default:
        return defaultValue;
    }
}

qint64 VRLJSONValue::toInt64(qint64 defaultValue) const {
    switch (kind()) {
    case Kind::Bool:
    case Kind::Int64:
        return m_node->i;
    case Kind::UInt64:
        // A UInt64 above the qint64 maximum, such as 2^63, gives the default rather than a wrapped
        // negative number.
        return m_node->u <= quint64(std::numeric_limits<qint64>::max()) ? qint64(m_node->u) : defaultValue;
    case Kind::Double: {
        const double d = m_node->d;
        // The cast truncates toward zero, so 3.9 gives 3 and -3.9 gives -3; NaN and values past
        // about 9.22e18 in size fail the comparisons and give the default.
        return d > -9223372036854775809.0 && d < 9223372036854775808.0 ? qint64(d) : defaultValue;
    }
    default:
        return defaultValue;
    }
}

quint64 VRLJSONValue::toUInt64(quint64 defaultValue) const {
    switch (kind()) {
    case Kind::Bool:
    case Kind::UInt64:
        return m_node->u;
    case Kind::Int64:
        return m_node->i >= 0 ? quint64(m_node->i) : defaultValue;
    case Kind::Double: {
        const double d = m_node->d;
        // Anything above -1.0 truncates to 0 or more, so -0.5 gives 0 while -1.0 gives the
        // default, as does 2^64 or more.
        return d > -1.0 && d < 18446744073709551616.0 ? quint64(d) : defaultValue;
    }
    default:
        return defaultValue;
    }
}

int VRLJSONValue::toInt(int defaultValue) const {
    // The qint64 minimum marks a value that could not be converted; it lies outside int anyway.
    // 3000000000 converts to qint64 but exceeds the int maximum, so the default comes back.
    const qint64 v = toInt64(std::numeric_limits<qint64>::min());
    if (v == std::numeric_limits<qint64>::min() || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max())
        return defaultValue;
    return int(v);
}

double VRLJSONValue::toDouble(double defaultValue) const {
    switch (kind()) {
    case Kind::Bool:
    case Kind::UInt64:
        // Integers beyond 2^53 may be rounded here.
        return double(m_node->u);
    case Kind::Int64:
        return double(m_node->i);
    case Kind::Double:
        return m_node->d;
    default:
        return defaultValue;
    }
}

QString VRLJSONValue::toString(const QString& defaultValue) const {
    return isString() ? QString::fromUtf8(m_node->s, qsizetype(m_node->size)) : defaultValue;
}

QByteArrayView VRLJSONValue::utf8() const {
    return isString() ? bytesOf(*m_node) : QByteArrayView();
}

qsizetype VRLJSONValue::count() const {
    return isArray() || isDictionary() ? qsizetype(m_node->size) : 0;
}

VRLJSONValue VRLJSONValue::at(qsizetype index) const {
    if (!isArray() || index < 0 || index >= qsizetype(m_node->size)) return VRLJSONValue();
    // The child shares this value's document, so it stays usable after this value is gone.
    return child(&m_node->items[index]);
}

VRLJSONValue VRLJSONValue::value(QByteArrayView key) const {
    if (!isDictionary()) return VRLJSONValue();
    const VRLJSONNode* found = findMember(*m_node, key);
    return found ? child(found) : VRLJSONValue();
}

QByteArrayView VRLJSONValue::keyAt(qsizetype index) const {
    if (!isDictionary() || index < 0 || index >= qsizetype(m_node->size)) return QByteArrayView();
    // Member index i is item 2i; valueAt reads item 2i+1.
    return bytesOf(m_node->items[2 * index]);
}

VRLJSONValue VRLJSONValue::valueAt(qsizetype index) const {
    if (!isDictionary() || index < 0 || index >= qsizetype(m_node->size)) return VRLJSONValue();
    return child(&m_node->items[2 * index + 1]);
}

VRLJSONValue VRLJSONValue::itemAt(qsizetype index) const {
    return isDictionary() ? valueAt(index) : at(index);
}

QStringList VRLJSONValue::keys() const {
    QStringList result;
    // Non-dictionaries give an empty list; keys are converted in iteration order.
    const qsizetype n = isDictionary() ? count() : 0;
    result.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        result.append(QString::fromUtf8(keyAt(i)));
    return result;
}

QVariant VRLJSONValue::toVariant() const {
    return m_node ? nodeToVariant(*m_node) : QVariant();
}

bool VRLJSONValue::operator==(const VRLJSONValue& other) const {
    // Two absent values are equal; absent never equals an existing value.
    if (!m_node || !other.m_node) return !m_node && !other.m_node;
    return nodesEqual(*m_node, *other.m_node);
}
