// VRLPredicate.h
//
// Typed conditions on file records: (field, operator, value) leaves joined with && and ||, turned
// into an SQL WHERE clause whose values are always bound as parameters, never spliced into text.
// A null value (null QString or QByteArray, invalid QVariant, a null record) means "absent":
// `==` then matches absent fields and `!=` present ones. `!=` on a present value also matches
// records where the field is absent, as a comparison of two different values should.
//   auto p = VRLPredicate::equal(VRLFileField::statusDown, 1)
//            && VRLPredicate::notEqual(VRLFileField::remotePathHash, hash);
// Thread: any; a plain value.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <vector>

class VRLFile;

// The columns of the record table, named as the record's attributes.
enum class VRLFileField {
    objectID, // the integer primary key
    remotePath,
    remotePathHash,
    fileName,
    isFolder,
    fileSize,
    pendingFileSize,
    gcid,
    pendingGCID,
    oldGCID,
    cidList,
    modificationTime, // milliseconds since the epoch (QDateTime values are converted)
    downloadHostID,
    statusUp,
    statusDown,
    parentFolder, // the parent's identifier; compare with a record's objectID() or absent
};

const char* vrlFileFieldName(VRLFileField field);

class VRLPredicate {
public:
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

    // Every record.
    VRLPredicate();
    static VRLPredicate all() { return VRLPredicate(); }
    static VRLPredicate compare(VRLFileField field, Operator op, const QVariant& value);
    static VRLPredicate equal(VRLFileField field, const QVariant& value) {
        return compare(field, Operator::Equal, value);
    }
    static VRLPredicate notEqual(VRLFileField field, const QVariant& value) {
        return compare(field, Operator::NotEqual, value);
    }

    VRLPredicate operator&&(const VRLPredicate& other) const;
    VRLPredicate operator||(const VRLPredicate& other) const;

    // The WHERE clause text ("1" for every record); appends the values to bind, in order.
    QString sql(QVariantList& bindings) const;

    // Whether `matches` can decide this predicate from a record's attributes alone: equality on
    // any attribute but the two identifiers (a record not yet stored has none), ordering on the
    // numeric ones. Lets a task look among its unsaved records without writing them first.
    bool isDecidableInMemory() const;
    // What the store would answer for the record's values as they are in memory now. Only
    // meaningful when isDecidableInMemory().
    bool matches(const VRLFile& file) const;

private:
    struct Node;
    explicit VRLPredicate(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}
    static void write(const Node& node, QString& out, QVariantList& bindings);
    static bool isDecidable(const Node& node);
    static bool matches(const Node& node, const VRLFile& file);

    std::shared_ptr<const Node> m_node; // null: every record
};

// How fetched records are ordered: one field, ascending or descending; text compared
// case-insensitively when asked (the order folder comparisons walk in).
struct VRLSortDescriptor {
    VRLFileField field = VRLFileField::objectID;
    bool ascending = true;
    bool caseInsensitive = false;
};
