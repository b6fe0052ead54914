// VRLJSONWriter.cpp
//
// Compact writing into one growing buffer; the first error ends the conversion. Thread: any.
#include "json/VRLJSONWriter.h"

#include "json/VRLJSON.h"

#include <QAssociativeIterable>
#include <QSequentialIterable>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// For each ASCII byte: 0 when written as it is, else the letter after the backslash ('u' for \u00XX).
struct EscapeTable {
    char letter[128] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c)
            letter[c] = 'u';
        letter[int('"')] = '"';
        letter[int('\\')] = '\\';
        letter[int('\b')] = 'b';
        letter[int('\f')] = 'f';
        letter[int('\n')] = 'n';
        letter[int('\r')] = 'r';
        letter[int('\t')] = 't';
    }
};
constexpr EscapeTable escapes;
constexpr char hexDigits[] = "0123456789abcdef";

// Output accumulates in m_buffer, with m_size counting the bytes written so far; each write
// reserves room first and then writes. A failed write records its message and returns false,
// callers pass that straight up, and result() then discards whatever was written.
class Writer {
public:
    VRLResult<QByteArray> result(bool ok) {
        if (!ok) return VRLError(vrlJSONErrorDomain, -1, m_message);
        // Drops the scratch bytes past m_size before handing the buffer over.
        m_buffer.resize(m_size);
        return std::move(m_buffer);
    }

    bool fail(QString message) {
        m_message = std::move(message);
        return false;
    }
    bool failUnsupported(const char* className) {
        return fail(QStringLiteral("Unable to serialize object class %1.").arg(QLatin1String(className)));
    }
    bool failNotFinite() {
        return fail(
            QStringLiteral("Floating point values must be finite.  JSON does not support NaN or Infinity."));
    }
    // depth counts the containers around the one being opened, with the top level at 0, so depths
    // 0 to maximumNestingDepth - 1 are written; the limit and message are the reader's.
    bool enter(int depth) {
        if (depth < VRLJSONReader::maximumNestingDepth) return true;
        return fail(VRLJSONReader::nestingTooDeepMessage());
    }

    bool writeVariant(const QVariant& v, int depth);
    bool writeNode(const VRLJSONNode& node, int depth);
    void writeUtf8String(const char* s, std::size_t n);
    void writeString(const QString& s);
    // 24 bytes cover the longest 64-bit integer, -9223372036854775808 at 20 characters; to_chars
    // returns the end of its text, which advance() turns into the new size.
    void writeSigned(qint64 v) {
        char* at = reserve(24);
        advance(std::to_chars(at, at + 24, v).ptr);
    }
    void writeUnsigned(quint64 v) {
        char* at = reserve(24);
        advance(std::to_chars(at, at + 24, v).ptr);
    }
    bool writeDouble(double d) {
        if (!std::isfinite(d)) return failNotFinite();
        // Same text as printf "%.17g" in the C locale, whatever locale the process runs in.
        char* at = reserve(32);
        // With 17 significant digits the double reads back exactly, so 0.1 writes as
        // 0.10000000000000001; 32 bytes hold the sign, digits, point and an exponent such as
        // e-308.
        advance(std::to_chars(at, at + 32, d, std::chars_format::general, 17).ptr);
        return true;
    }
    void put(char c) { *reserve(1) = c, ++m_size; }
    void append(const char* s, std::size_t n) {
        std::copy_n(s, n, reserve(n));
        m_size += qsizetype(n);
    }

private:
    // Room for n more bytes at the returned position.
    char* reserve(std::size_t n) {
        // Grows to twice the size or to what is needed plus 256, whichever is more, so repeated
        // small appends stay cheap. Growing may move the buffer, so a pointer from an earlier
        // reserve() is stale after another call.
        if (m_size + qsizetype(n) > m_buffer.size())
            m_buffer.resize(std::max(m_buffer.size() * 2, m_size + qsizetype(n) + 256));
        return m_buffer.data() + m_size;
    }
    void advance(char* to) { m_size = to - m_buffer.data(); }

    QByteArray m_buffer; // bytes beyond m_size are scratch
    qsizetype m_size = 0;
    QString m_message;
};

void Writer::writeUtf8String(const char* s, std::size_t n) {
    char* o = reserve(n * 6 + 2);
    char* const start = o;
    *o++ = '"';
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80 || !escapes.letter[c]) {
            *o++ = char(c);
        } else if (escapes.letter[c] != 'u') {
            *o++ = '\\';
            *o++ = escapes.letter[c];
        } else {
            *o++ = '\\', *o++ = 'u', *o++ = '0', *o++ = '0';
            *o++ = hexDigits[c >> 4];
            *o++ = hexDigits[c & 15];
        }
    }
    *o++ = '"';
    m_size += o - start;
}

void Writer::writeString(const QString& s) {
    // Converts UTF-16 to UTF-8 while escaping, in one pass through a single reservation.
    const char16_t* u = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype n = s.size();
    // Each UTF-16 unit needs at most 6 bytes (an escape); a surrogate pair needs 4 for two units.
    char* o = reserve(std::size_t(n) * 6 + 2);
    char* const start = o;
    *o++ = '"';
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = u[i];
        // ASCII takes the same escape rules as writeUtf8String.
        if (c < 0x80) {
            if (!escapes.letter[c]) {
                *o++ = char(c);
            } else if (escapes.letter[c] != 'u') {
                *o++ = '\\';
                *o++ = escapes.letter[c];
            } else {
                *o++ = '\\', *o++ = 'u', *o++ = '0', *o++ = '0';
                *o++ = hexDigits[c >> 4];
                *o++ = hexDigits[c & 15];
            }
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
                // A high surrogate followed by a low one combines into one code point: D83D DE00
                // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
                c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD; // a lone surrogate has no UTF-8 form; the reader would refuse it
            }
        }
        // The lead byte depends on the range: below 0x800 two bytes, below 0x10000 three, else
        // four. The last continuation byte, with the low 6 bits, is written after the branch for
        // all three cases, and 0xFFFD takes three bytes.
        if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
        } else {
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
        }
        *o++ = char(0x80 | (c & 0x3F));
    }
    *o++ = '"';
    m_size += o - start;
}

// Writes a decoded tree in its stored order, with dictionaries in their iteration order. Keys are
// stored as UTF-8 and so go through writeUtf8String, and children are written at depth + 1.
// Absent, or a kind not listed, is refused.
bool Writer::writeNode(const VRLJSONNode& node, int depth) {
    switch (node.kind) {
    case VRLJSONKind::Null:
        append("null", 4);
        return true;
    case VRLJSONKind::Bool:
        node.u ? append("true", 4) : append("false", 5);
        return true;
    case VRLJSONKind::Int64:
        writeSigned(node.i);
        return true;
    case VRLJSONKind::UInt64:
        writeUnsigned(node.u);
        return true;
    case VRLJSONKind::Double:
        return writeDouble(node.d);
    case VRLJSONKind::String:
        writeUtf8String(node.s, node.size);
        return true;
    case VRLJSONKind::Array:
        if (!enter(depth)) return false;
        put('[');
        for (quint32 i = 0; i < node.size; ++i) {
            if (i) put(',');
            if (!writeNode(node.items[i], depth + 1)) return false;
        }
        put(']');
        return true;
    case VRLJSONKind::Dictionary:
        if (!enter(depth)) return false;
        put('{');
        for (quint32 i = 0; i < node.size; ++i) {
            if (i) put(',');
            writeUtf8String(node.items[2 * i].s, node.items[2 * i].size);
            put(':');
            if (!writeNode(node.items[2 * i + 1], depth + 1)) return false;
        }
        put('}');
        return true;
    case VRLJSONKind::Absent:
        break;
    }
    return failUnsupported(VRLJSONValue::kindName(node.kind));
}

// Dispatches on the type id. Null, booleans, integer and floating types, strings and Qt's own
// lists and maps are handled here, and everything else falls to the checks after the switch. An
// invalid QVariant writes as null, char types write as numbers, and a float is widened to double
// first.
bool Writer::writeVariant(const QVariant& v, int depth) {
    const QMetaType type = v.metaType();
    switch (type.id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        append("null", 4);
        return true;
    case QMetaType::Bool:
        v.toBool() ? append("true", 4) : append("false", 5);
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
        writeSigned(v.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        writeUnsigned(v.toULongLong());
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        return writeDouble(v.toDouble());
    case QMetaType::QString:
        writeString(*static_cast<const QString*>(v.constData()));
        return true;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        if (!enter(depth)) return false;
        put('{');
        bool first = true;
        // Puts a comma before every member but the first and returns the result of writing the
        // value, so one failure stops the loop.
        auto member = [&](const QString& key, const QVariant& value) {
            if (!first) put(',');
            first = false;
            writeString(key);
            put(':');
            return writeVariant(value, depth + 1);
        };
        // A QVariantMap iterates in key order; a QVariantHash iterates in hash order, so its
        // member order in the output is not fixed.
        if (type.id() == QMetaType::QVariantMap) {
            const auto& map = *static_cast<const QVariantMap*>(v.constData());
            for (auto it = map.constBegin(); it != map.constEnd(); ++it)
                if (!member(it.key(), it.value())) return false;
        } else {
            const auto& hash = *static_cast<const QVariantHash*>(v.constData());
            for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
                if (!member(it.key(), it.value())) return false;
        }
        put('}');
        return true;
    }
    case QMetaType::QVariantList: {
        if (!enter(depth)) return false;
        put('[');
        const auto& list = *static_cast<const QVariantList*>(v.constData());
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i) put(',');
            if (!writeVariant(list[i], depth + 1)) return false;
        }
        put(']');
        return true;
    }
    case QMetaType::QStringList: {
        if (!enter(depth)) return false;
        put('[');
        const auto& list = *static_cast<const QStringList*>(v.constData());
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i) put(',');
            writeString(list[i]);
        }
        put(']');
        return true;
    }
    case QMetaType::QByteArray:
        // Bytes are not text; a caller that means text passes a QString.
        return failUnsupported(type.name());
    default:
        break;
    }
    // A VRLJSONValue inside a QVariant is written from its nodes at the current depth, so nesting
    // is counted across both kinds of tree.
    if (type == QMetaType::fromType<VRLJSONValue>()) {
        const VRLJSONValue& value = *static_cast<const VRLJSONValue*>(v.constData());
        return value.node() ? writeNode(*value.node(), depth) : failUnsupported("absent");
    }
    // Any other container that Qt can view as associative becomes an object, but only while each
    // key is a QString; a map with int keys fails at its first key.
    if (v.canView<QAssociativeIterable>()) {
        if (!enter(depth)) return false;
        put('{');
        const QAssociativeIterable members = v.value<QAssociativeIterable>();
        for (auto it = members.begin(); it != members.end(); ++it) {
            const QVariant key = it.key();
            if (key.metaType().id() != QMetaType::QString)
                return fail(QStringLiteral("Key must be a string object."));
            if (it != members.begin()) put(',');
            writeString(key.toString());
            put(':');
            if (!writeVariant(it.value(), depth + 1)) return false;
        }
        put('}');
        return true;
    }
    // Any container that can be viewed as a sequence becomes an array.
    if (v.canView<QSequentialIterable>()) {
        if (!enter(depth)) return false;
        put('[');
        bool first = true;
        for (const QVariant& element : v.value<QSequentialIterable>()) {
            if (!first) put(',');
            first = false;
            if (!writeVariant(element, depth + 1)) return false;
        }
        put(']');
        return true;
    }
    return failUnsupported(type.name());
}

// Only arrays and objects may stand at the top. QString and QByteArray are refused before the
// iterable checks, whatever views Qt offers for them, and a wrapped VRLJSONValue counts only when
// it is an array or a dictionary.
bool isContainer(const QVariant& v) {
    const int id = v.metaType().id();
    if (id == QMetaType::QString || id == QMetaType::QByteArray) return false;
    if (v.metaType() == QMetaType::fromType<VRLJSONValue>()) {
        const auto& value = *static_cast<const VRLJSONValue*>(v.constData());
        return value.isArray() || value.isDictionary();
    }
    return v.canView<QAssociativeIterable>() || v.canView<QSequentialIterable>();
}

QString topLevelMessage(const char* className) {
    return QStringLiteral("Unable to serialize object class %1, expected a NSArray or NSDictionary.")
        .arg(QLatin1String(className));
}

} // namespace

VRLResult<QByteArray> VRLJSONWriter::write(const QVariant& object) {
    if (!isContainer(object)) {
        // A type without a name is reported as QVariant.
        const char* name = object.metaType().name();
        return VRLError(vrlJSONErrorDomain, -1, topLevelMessage(name ? name : "QVariant"));
    }
    Writer writer;
    const bool ok = writer.writeVariant(object, 0);
    return writer.result(ok);
}

VRLResult<QByteArray> VRLJSONWriter::write(const VRLJSONValue& object) {
    // This check also makes node() non-null before it is dereferenced, since absent is neither
    // array nor dictionary.
    if (!object.isArray() && !object.isDictionary())
        return VRLError(vrlJSONErrorDomain, -1, topLevelMessage(VRLJSONValue::kindName(object.kind())));
    Writer writer;
    const bool ok = writer.writeNode(*object.node(), 0);
    return writer.result(ok);
}
