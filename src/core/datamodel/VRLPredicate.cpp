// VRLPredicate.cpp
//
// Typed predicates turned into SQL with bound parameters. Thread: any.
#include "datamodel/VRLPredicate.h"

#include "datamodel/VRLFile.h"

#include <QDateTime>

#include <optional>

// One node of an immutable tree that predicates share through shared_ptr, so combining predicates
// never copies a subtree. A Leaf uses field, op and value. An And or Or node uses only left and
// right.
struct VRLPredicate::Node {
    enum class Kind { Leaf, And, Or } kind = Kind::Leaf;
    VRLFileField field = VRLFileField::objectID;
    Operator op = Operator::Equal;
    QVariant value;
    // Set only on And and Or nodes, and never null there: operator&& and operator|| return early
    // rather than build a branch with a missing side.
    std::shared_ptr<const Node> left, right;
    // The value in the form the in-memory comparison uses, converted once.
    enum class ValueKind { Absent, Integer, Text, Bytes, Other } valueKind = ValueKind::Absent;
    // Only the member that matches valueKind is filled, so matches compares without converting the
    // QVariant again for each record.
    qint64 integer = 0;
    QString text;
    QByteArray bytes;
};

// These names are spliced into the SQL text as column names. Only these fixed literals can reach
// it, so column names need no binding. The return after the switch covers a value outside the
// enum.
const char* vrlFileFieldName(VRLFileField field) {
    switch (field) {
    case VRLFileField::objectID:
        return "id";
    case VRLFileField::remotePath:
        return "remotePath";
    case VRLFileField::remotePathHash:
        return "remotePathHash";
    case VRLFileField::fileName:
        return "fileName";
    case VRLFileField::isFolder:
        return "isFolder";
    case VRLFileField::fileSize:
        return "fileSize";
    case VRLFileField::pendingFileSize:
        return "pendingFileSize";
    case VRLFileField::gcid:
        return "gcid";
    case VRLFileField::pendingGCID:
        return "pendingGCID";
    case VRLFileField::oldGCID:
        return "oldGCID";
    case VRLFileField::cidList:
        return "cidList";
    case VRLFileField::modificationTime:
        return "modificationTime";
    case VRLFileField::downloadHostID:
        return "downloadHostID";
    case VRLFileField::statusUp:
        return "statusUp";
    case VRLFileField::statusDown:
        return "statusDown";
    case VRLFileField::parentFolder:
        return "parentFolder";
    }
    return "id";
}

namespace {

// Qt 6 no longer calls a null QString or QByteArray a null QVariant; here both mean "absent".
bool isAbsent(const QVariant& value) {
    // An empty but non-null QString or QByteArray is present, not absent: "" compares as a value,
    // while QString() means NULL.
    if (!value.isValid() || value.isNull()) return true;
    if (value.typeId() == QMetaType::QString) return value.toString().isNull();
    if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().isNull();
    return false;
}

// A date becomes milliseconds since the epoch, so it compares with the integer modificationTime
// column and lands in the Integer kind below.
QVariant storedForm(const QVariant& value) {
    if (value.typeId() == QMetaType::QDateTime) return value.toDateTime().toMSecsSinceEpoch();
    return value;
}

// NotEqual writes "IS NOT ?" rather than "!= ?": a NULL column then counts as different from a
// present value. "NULL != 5" is NULL and never true, but "NULL IS NOT 5" is true.
const char* operatorText(VRLPredicate::Operator op) {
    switch (op) {
    case VRLPredicate::Operator::Equal:
        return " = ?";
    case VRLPredicate::Operator::NotEqual:
        return " IS NOT ?";
    case VRLPredicate::Operator::Less:
        return " < ?";
    case VRLPredicate::Operator::LessOrEqual:
        return " <= ?";
    case VRLPredicate::Operator::Greater:
        return " > ?";
    case VRLPredicate::Operator::GreaterOrEqual:
        return " >= ?";
    }
    return " = ?";
}

} // namespace

VRLPredicate::VRLPredicate() = default;

// Every absent form is normalised to an invalid QVariant, so write and matches each test a single
// form. The value's kind is classified once here and not per record.
VRLPredicate VRLPredicate::compare(VRLFileField field, Operator op, const QVariant& value) {
    auto node = std::make_shared<Node>();
    node->field = field;
    node->op = op;
    node->value = isAbsent(value) ? QVariant() : storedForm(value);
    using ValueKind = Node::ValueKind;
    // A QDateTime reaches here already converted to qint64, so it counts as Integer. An unsigned
    // 64-bit or floating value is Other, which makes the leaf undecidable in memory.
    switch (node->value.typeId()) {
    case QMetaType::UnknownType:
        node->valueKind = ValueKind::Absent;
        break;
    case QMetaType::Bool:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        node->valueKind = ValueKind::Integer;
        node->integer = node->value.toLongLong();
        break;
    case QMetaType::QString:
        node->valueKind = ValueKind::Text;
        node->text = node->value.toString();
        break;
    case QMetaType::QByteArray:
        node->valueKind = ValueKind::Bytes;
        node->bytes = node->value.toByteArray();
        break;
    default: // unsigned 64-bit, floating point, dates already converted: left to the store
        node->valueKind = ValueKind::Other;
        break;
    }
    return VRLPredicate(std::move(node));
}

// "Every record" is the identity of AND: all() && p gives p itself, with no new node.
VRLPredicate VRLPredicate::operator&&(const VRLPredicate& other) const {
    if (!m_node) return other;
    if (!other.m_node) return *this;
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::And;
    node->left = m_node;
    node->right = other.m_node;
    return VRLPredicate(std::move(node));
}

VRLPredicate VRLPredicate::operator||(const VRLPredicate& other) const {
    if (!m_node || !other.m_node) return VRLPredicate(); // "every record" or anything is every record
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Or;
    node->left = m_node;
    node->right = other.m_node;
    return VRLPredicate(std::move(node));
}

// Placeholders are written by an in-order walk, so the n-th "?" matches the n-th value appended.
// For example, equal(statusDown, 1) && notEqual(remotePathHash, h) gives "(statusDown = ? AND
// remotePathHash IS NOT ?)" and appends [1, h].
QString VRLPredicate::sql(QVariantList& bindings) const {
    if (!m_node) return QStringLiteral("1");
    QString out;
    write(*m_node, out, bindings);
    return out;
}

void VRLPredicate::write(const Node& node, QString& out, QVariantList& bindings) {
    // Every branch is parenthesised, so the tree's grouping holds in SQL whatever AND/OR
    // precedence would give.
    if (node.kind != Node::Kind::Leaf) {
        out += QLatin1Char('(');
        write(*node.left, out, bindings);
        out += node.kind == Node::Kind::And ? QLatin1String(" AND ") : QLatin1String(" OR ");
        write(*node.right, out, bindings);
        out += QLatin1Char(')');
        return;
    }
    if (isAbsent(node.value) && node.op != Operator::Equal && node.op != Operator::NotEqual) {
        out += QLatin1Char('0'); // ordering against an absent value matches nothing, as in SQL
        return;
    }
    out += QLatin1String(vrlFileFieldName(node.field));
    // "= NULL" is never true in SQL, so an absent value becomes IS NULL or IS NOT NULL, with
    // nothing bound.
    if (isAbsent(node.value)) {
        out += node.op == Operator::Equal ? QLatin1String(" IS NULL") : QLatin1String(" IS NOT NULL");
        return;
    }
    out += QLatin1String(operatorText(node.op));
    bindings.append(node.value);
}

namespace {

enum class FieldKind { Identifier, Integer, Text, Bytes };

// Every field not listed here is numeric, and these are exactly the ones integerField reads.
FieldKind kindOf(VRLFileField field) {
    switch (field) {
    case VRLFileField::objectID:
    case VRLFileField::parentFolder:
        return FieldKind::Identifier;
    case VRLFileField::remotePath:
    case VRLFileField::remotePathHash:
    case VRLFileField::fileName:
        return FieldKind::Text;
    case VRLFileField::gcid:
    case VRLFileField::pendingGCID:
    case VRLFileField::oldGCID:
    case VRLFileField::cidList:
        return FieldKind::Bytes;
    default:
        return FieldKind::Integer;
    }
}

// The numeric columns as the store holds them: absent for NULL.
std::optional<qint64> integerField(const VRLFile& file, VRLFileField field) {
    // isFolder is 1 or 0, so equal(isFolder, true) matches, since a bool is classified as Integer
    // 1. An invalid time stands for a NULL column.
    switch (field) {
    case VRLFileField::isFolder:
        return file.isFolder() ? 1 : 0;
    case VRLFileField::fileSize:
        return file.fileSize();
    case VRLFileField::pendingFileSize:
        return file.pendingFileSize();
    case VRLFileField::modificationTime:
        if (!file.modificationTime().isValid()) return std::nullopt;
        return file.modificationTime().toMSecsSinceEpoch();
    case VRLFileField::downloadHostID:
        return file.downloadHostID();
    case VRLFileField::statusUp:
        return file.fileStatusUp();
    case VRLFileField::statusDown:
        return file.fileStatusDown();
    default:
        return std::nullopt;
    }
}

// Any field other than the first two falls through to fileName, so call this only for Text fields.
const QString& textField(const VRLFile& file, VRLFileField field) {
    return field == VRLFileField::remotePath       ? file.remotePath()
           : field == VRLFileField::remotePathHash ? file.remotePathHash()
                                                   : file.fileName();
}

// Any field other than the first three falls through to cidList, so call this only for Bytes
// fields.
const QByteArray& bytesField(const VRLFile& file, VRLFileField field) {
    return field == VRLFileField::gcid          ? file.gcid()
           : field == VRLFileField::pendingGCID ? file.pendingGCID()
           : field == VRLFileField::oldGCID     ? file.oldGCID()
                                                : file.cidList();
}

// Equal and NotEqual give false; callers pass only orderings here.
template <typename T> bool ordered(VRLPredicate::Operator op, const T& a, const T& b) {
    switch (op) {
    case VRLPredicate::Operator::Less:
        return a < b;
    case VRLPredicate::Operator::LessOrEqual:
        return a <= b;
    case VRLPredicate::Operator::Greater:
        return a > b;
    case VRLPredicate::Operator::GreaterOrEqual:
        return a >= b;
    default:
        return false;
    }
}

} // namespace

bool VRLPredicate::isDecidableInMemory() const {
    return !m_node || isDecidable(*m_node);
}

// A tree is decidable only if every leaf is. Identifiers never are. Integer fields accept any
// operator with an integer or absent value. Text and bytes fields accept only equality with a
// value of their own kind. A mismatch, such as text against a numeric field, is left to the store.
bool VRLPredicate::isDecidable(const Node& node) {
    if (node.kind != Node::Kind::Leaf) return isDecidable(*node.left) && isDecidable(*node.right);
    const bool equality = node.op == Operator::Equal || node.op == Operator::NotEqual;
    using ValueKind = Node::ValueKind;
    switch (kindOf(node.field)) {
    case FieldKind::Identifier:
        return false;
    case FieldKind::Integer:
        return node.valueKind == ValueKind::Absent || node.valueKind == ValueKind::Integer;
    case FieldKind::Text:
        return node.valueKind == ValueKind::Absent || (equality && node.valueKind == ValueKind::Text);
    case FieldKind::Bytes:
        return node.valueKind == ValueKind::Absent || (equality && node.valueKind == ValueKind::Bytes);
    }
    return false;
}

bool VRLPredicate::matches(const VRLFile& file) const {
    return !m_node || matches(*m_node, file);
}

// Mirrors the SQL written above: "= ?" is false on NULL, "IS NOT ?" is true on NULL, an ordering is
// false on NULL and against an absent value.
bool VRLPredicate::matches(const Node& node, const VRLFile& file) {
    if (node.kind == Node::Kind::And) return matches(*node.left, file) && matches(*node.right, file);
    if (node.kind == Node::Kind::Or) return matches(*node.left, file) || matches(*node.right, file);
    const bool absentValue = node.valueKind == Node::ValueKind::Absent;
    const bool equality = node.op == Operator::Equal || node.op == Operator::NotEqual;
    // An ordering against an absent value is false, just as write emits "0".
    if (absentValue && !equality) return false;
    bool present = false;
    bool equal = false;
    switch (kindOf(node.field)) {
    case FieldKind::Integer: {
        const std::optional<qint64> value = integerField(file, node.field);
        present = value.has_value();
        // An ordering on a NULL field is false, as any SQL comparison with NULL is.
        if (!equality) return present && ordered(node.op, *value, node.integer);
        equal = present && !absentValue && *value == node.integer;
        break;
    }
    case FieldKind::Text: {
        const QString& value = textField(file, node.field);
        // A null QString is a NULL column; an empty, non-null string is present and equals "".
        present = !value.isNull();
        equal = present && !absentValue && value == node.text;
        break;
    }
    case FieldKind::Bytes: {
        const QByteArray& value = bytesField(file, node.field);
        present = !value.isNull();
        equal = present && !absentValue && value == node.bytes;
        break;
    }
    case FieldKind::Identifier:
        return false; // not decidable here; callers ask isDecidableInMemory first
    }
    // With an absent value, == is IS NULL (true when the field is missing) and != is IS NOT NULL.
    if (absentValue) return node.op == Operator::Equal ? !present : present;
    // With a present value, NotEqual is also true when the field is missing, because equal stays
    // false there. For example, a null remotePathHash against notEqual(remotePathHash, "x")
    // returns true, as "NULL IS NOT 'x'" does.
    return node.op == Operator::Equal ? equal : !equal;
}
