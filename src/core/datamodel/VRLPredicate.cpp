// VRLPredicate.cpp
//
// Typed predicates turned into SQL with bound parameters. Thread: any.
#include "datamodel/VRLPredicate.h"

#include <QDateTime>

struct VRLPredicate::Node {
    enum class Kind { Leaf, And, Or } kind = Kind::Leaf;
    VRLFileField field = VRLFileField::objectID;
    Operator op = Operator::Equal;
    QVariant value;
    std::shared_ptr<const Node> left, right;
};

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
    if (!value.isValid() || value.isNull()) return true;
    if (value.typeId() == QMetaType::QString) return value.toString().isNull();
    if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().isNull();
    return false;
}

QVariant storedForm(const QVariant& value) {
    if (value.typeId() == QMetaType::QDateTime) return value.toDateTime().toMSecsSinceEpoch();
    return value;
}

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

VRLPredicate VRLPredicate::compare(VRLFileField field, Operator op, const QVariant& value) {
    auto node = std::make_shared<Node>();
    node->field = field;
    node->op = op;
    node->value = isAbsent(value) ? QVariant() : storedForm(value);
    return VRLPredicate(std::move(node));
}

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

QString VRLPredicate::sql(QVariantList& bindings) const {
    if (!m_node) return QStringLiteral("1");
    QString out;
    write(*m_node, out, bindings);
    return out;
}

void VRLPredicate::write(const Node& node, QString& out, QVariantList& bindings) {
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
    if (isAbsent(node.value)) {
        out += node.op == Operator::Equal ? QLatin1String(" IS NULL") : QLatin1String(" IS NOT NULL");
        return;
    }
    out += QLatin1String(operatorText(node.op));
    bindings.append(node.value);
}
