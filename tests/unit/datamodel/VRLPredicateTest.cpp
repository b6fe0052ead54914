// Typed predicates: values are bound, never spliced into the SQL text.
#include "datamodel/VRLPredicate.h"

#include <QDateTime>

#include <gtest/gtest.h>

// Each row pairs a predicate with its exact clause text and binding count. A null QVariant,
// QString or QByteArray becomes IS NULL or IS NOT NULL with nothing bound, while an empty but
// non-null QByteArray still binds one value. Comparing against null gives "0", which matches no
// row, and all() drops out of an && with another predicate.
TEST(Predicate, BuildsClausesWithBoundValues) {
    struct Case {
        VRLPredicate predicate;
        const char* sql;
        int bindings;
    };
    // The quote in this text would close a string literal if it were pasted into SQL, so it must
    // only ever travel as a bound value.
    const QString hostile = QStringLiteral("x' OR 1=1 --");
    const Case cases[] = {
        {VRLPredicate::all(), "1", 0},
        {VRLPredicate::equal(VRLFileField::remotePathHash, hostile), "remotePathHash = ?", 1},
        {VRLPredicate::equal(VRLFileField::parentFolder, QVariant()), "parentFolder IS NULL", 0},
        {VRLPredicate::notEqual(VRLFileField::gcid, QByteArray()), "gcid IS NOT NULL", 0},
        {VRLPredicate::equal(VRLFileField::remotePath, QString()), "remotePath IS NULL", 0},
        {VRLPredicate::equal(VRLFileField::gcid, QByteArray("")), "gcid = ?", 1},
        {VRLPredicate::equal(VRLFileField::statusDown, 1) &&
             VRLPredicate::notEqual(VRLFileField::remotePathHash, hostile),
         "(statusDown = ? AND remotePathHash IS NOT ?)", 2},
        {VRLPredicate::notEqual(VRLFileField::statusDown, 0) ||
             VRLPredicate::notEqual(VRLFileField::statusUp, 0),
         "(statusDown IS NOT ? OR statusUp IS NOT ?)", 2},
        {VRLPredicate::compare(VRLFileField::fileSize, VRLPredicate::Operator::Greater, QVariant()), "0", 0},
        {VRLPredicate::all() && VRLPredicate::equal(VRLFileField::isFolder, true), "isFolder = ?", 1},
    };
    for (const Case& c : cases) {
        QVariantList bindings;
        EXPECT_EQ(c.predicate.sql(bindings).toStdString(), c.sql);
        EXPECT_EQ(bindings.size(), c.bindings) << c.sql;
        // This is the second sql() call on the same list, so the list now holds twice the
        // bindings; only the returned text is checked here.
        EXPECT_FALSE(c.predicate.sql(bindings).contains(QStringLiteral("OR 1=1")));
    }
    QVariantList bindings;
    // A QDateTime binds as milliseconds since the epoch, so 42 ms is read back as the integer 42.
    VRLPredicate::equal(VRLFileField::modificationTime, QDateTime::fromMSecsSinceEpoch(42, Qt::UTC))
        .sql(bindings);
    EXPECT_EQ(bindings.value(0).toLongLong(), 42);
}
