// VRLJSONValue.h
//
// An immutable decoded JSON value: dictionary, array, string, signed or unsigned 64-bit integer,
// double, boolean (kept apart from the numbers) or null, plus "absent" for a missing member or
// index. A value is a small handle (a node pointer and a shared reference to its document); copies
// are cheap, and a member or element taken out keeps the whole document alive, so values may be
// stored, sorted and handed to other queues. Nothing ever changes a value: any thread may read it.
//
//     VRLJSONValue answer = ...;                       // from VRLJSON::objectFromJSONData
//     if (answer["status"].stringEquals("ok")) {
//         for (const VRLJSONValue& entry : answer["contents"])
//             use(entry["fullPath"].toString(), entry["fileSize"].toUInt64(), entry["deleted"].toBool());
//     }
//
// Lookups never fail: a missing key, an index out of range or a lookup on the wrong kind gives an
// absent value, whose conversions return their defaults. Strings are UTF-8 underneath: utf8()
// and stringEquals() read them without a copy; toString() converts to QString.
#pragma once

#include "json/VRLJSONDocument.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <iterator>
#include <memory>

class VRLJSONValue {
public:
    using Kind = VRLJSONKind;

    VRLJSONValue() = default; // absent

    Kind kind() const { return m_node ? m_node->kind : Kind::Absent; }
    // A short name of the kind ("dictionary", "array", "string", "int64", "uint64", "double",
    // "bool", "null", "absent"), for messages and logs.
    static const char* kindName(Kind kind);

    bool isAbsent() const { return m_node == nullptr; }
    bool exists() const { return m_node != nullptr; }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    // Integers and doubles; booleans are not numbers (but toInt64() and friends read them as 1 and 0).
    bool isNumber() const { return isInteger() || kind() == Kind::Double; }
    bool isInteger() const { return kind() == Kind::Int64 || kind() == Kind::UInt64; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // Booleans as they are; numbers as "not zero"; anything else gives the default.
    bool toBool(bool defaultValue = false) const;
    // Integers that fit, doubles truncated toward zero when they fit, booleans as 1 or 0; anything
    // else (strings too: no text is parsed) gives the default.
    qint64 toInt64(qint64 defaultValue = 0) const;
    quint64 toUInt64(quint64 defaultValue = 0) const;
    int toInt(int defaultValue = 0) const;
    // Any number (large integers rounded), booleans as 1.0 or 0.0; otherwise the default.
    double toDouble(double defaultValue = 0) const;
    // Strings only; anything else gives the default.
    QString toString(const QString& defaultValue = QString()) const;
    // The UTF-8 bytes of a string without a copy (valid while this value or its document lives);
    // empty for other kinds. May contain NUL bytes written as \u0000.
    QByteArrayView utf8() const;
    bool stringEquals(QByteArrayView utf8Text) const { return isString() && utf8() == utf8Text; }

    // Containers. count() is the number of elements or members (0 for other kinds).
    qsizetype count() const;
    bool isEmpty() const { return count() == 0; }
    // Array element, or absent.
    VRLJSONValue at(qsizetype index) const;
    // Dictionary member by key (compared as UTF-8 bytes after unescaping), or absent. Literal and
    // UTF-8 keys are looked up without any conversion; a QString key is converted first.
    VRLJSONValue value(QByteArrayView key) const;
    VRLJSONValue value(const QString& key) const { return value(QByteArrayView(key.toUtf8())); }
    VRLJSONValue operator[](const char* key) const { return value(QByteArrayView(key)); }
    VRLJSONValue operator[](QByteArrayView key) const { return value(key); }
    VRLJSONValue operator[](const QByteArray& key) const { return value(QByteArrayView(key)); }
    VRLJSONValue operator[](const QString& key) const { return value(key); }
    bool contains(QByteArrayView key) const { return value(key).exists(); }
    // Dictionary members by position, in the dictionary's iteration order (the order of first
    // appearance in the text; a repeated key keeps its first position and its last value).
    QByteArrayView keyAt(qsizetype index) const;
    VRLJSONValue valueAt(qsizetype index) const;
    QStringList keys() const;

    // Iterates the elements of an array or the values of a dictionary (key() names the member).
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = VRLJSONValue;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = VRLJSONValue;

        const_iterator() = default;
        VRLJSONValue operator*() const;
        QByteArrayView key() const;
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++m_index;
            return old;
        }
        const_iterator& operator--() {
            --m_index;
            return *this;
        }
        const_iterator& operator+=(qsizetype n) {
            m_index += n;
            return *this;
        }
        const_iterator operator+(qsizetype n) const {
            const_iterator r = *this;
            r.m_index += n;
            return r;
        }
        qsizetype operator-(const const_iterator& other) const { return m_index - other.m_index; }
        VRLJSONValue operator[](qsizetype n) const { return *(*this + n); }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        bool operator<(const const_iterator& other) const { return m_index < other.m_index; }

    private:
        friend class VRLJSONValue;
        const_iterator(const VRLJSONValue& owner, qsizetype index)
            : m_document(owner.m_document), m_container(owner.m_node), m_index(index) {}
        // Its own share of the document: an iterator of a temporary container stays valid.
        std::shared_ptr<const VRLJSONDocument> m_document;
        const VRLJSONNode* m_container = nullptr;
        qsizetype m_index = 0;
    };
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, count()); }

    // The same tree as Qt values: QVariantMap, QVariantList, QString, qint64, quint64, double,
    // bool, and QVariant::fromValue(nullptr) for null; absent gives an invalid QVariant.
    QVariant toVariant() const;

    // Deep equality. Numbers compare by mathematical value across integer and double kinds (so a
    // double written as "1" and read back as an integer still equals it); booleans equal only
    // booleans; dictionaries compare as sets of members, whatever their order.
    bool operator==(const VRLJSONValue& other) const;

    // For the reader and the writer.
    VRLJSONValue(std::shared_ptr<const VRLJSONDocument> document, const VRLJSONNode* node)
        : m_document(std::move(document)), m_node(node) {}
    const VRLJSONNode* node() const { return m_node; }

private:
    VRLJSONValue child(const VRLJSONNode* node) const { return VRLJSONValue(m_document, node); }
    VRLJSONValue itemAt(qsizetype index) const;

    std::shared_ptr<const VRLJSONDocument> m_document;
    const VRLJSONNode* m_node = nullptr;
};

inline VRLJSONValue VRLJSONValue::const_iterator::operator*() const {
    if (!m_container || m_index < 0 || m_index >= qsizetype(m_container->size)) return VRLJSONValue();
    const bool dictionary = m_container->kind == VRLJSONKind::Dictionary;
    return VRLJSONValue(m_document, &m_container->items[dictionary ? 2 * m_index + 1 : m_index]);
}

inline QByteArrayView VRLJSONValue::const_iterator::key() const {
    return VRLJSONValue(m_document, m_container).keyAt(m_index);
}

Q_DECLARE_METATYPE(VRLJSONValue)
