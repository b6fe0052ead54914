// VRLContext.cpp
//
// Identity map, fetches and the write-through of a task's changes. Thread: the context's queue.
#include "datamodel/VRLContext.h"

#include "datamodel/VRLSQLite.h"
#include "platform/VRLLog.h"

#include <QSet>

#include <algorithm>
#include <sqlite3.h>

namespace {

// How many unsaved records a fetch may look through in memory before they are written out: enough
// that a record is written once with all its attributes (not inserted, then updated), few enough
// that matching them costs little next to the query itself.
constexpr size_t kUnsavedRecordsMatchedInMemory = 64;

// A task that held this many records filled the connection's page cache for itself alone (a list
// apply, a full scan): the cache is emptied after it rather than kept for the idle hours after.
constexpr size_t kLargeTaskRecords = 10000;

const QString kColumns = QStringLiteral(
    "id, remotePath, remotePathHash, fileName, isFolder, fileSize, pendingFileSize, gcid, pendingGCID, "
    "oldGCID, cidList, modificationTime, downloadHostID, statusUp, statusDown, parentFolder");

const QString kInsert = QStringLiteral(
    "INSERT INTO VRLFile (remotePath, remotePathHash, fileName, isFolder, fileSize, pendingFileSize, gcid, "
    "pendingGCID, oldGCID, cidList, modificationTime, downloadHostID, statusUp, statusDown, parentFolder) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

const QString kUpdate = QStringLiteral(
    "UPDATE VRLFile SET remotePath = ?, remotePathHash = ?, fileName = ?, isFolder = ?, fileSize = ?, "
    "pendingFileSize = ?, gcid = ?, pendingGCID = ?, oldGCID = ?, cidList = ?, modificationTime = ?, "
    "downloadHostID = ?, statusUp = ?, statusDown = ?, parentFolder = ? WHERE id = ?");

} // namespace

VRLContext::VRLContext(std::unique_ptr<VRLSQLiteConnection> connection, bool writable, QString name)
    : m_connection(std::move(connection)), m_writable(writable), m_name(std::move(name)) {}

VRLContext::~VRLContext() = default;

VRLResult<void> VRLContext::beginTask() {
    forgetRecords();
    m_inTask = true;
    m_uncommitted = false;
    m_failure.reset();
    // The saving connection takes the write lock at once: it is the store's only regular writer,
    // and a task that reads first and writes later must not find the store changed in between.
    VRLResult<void> begun = m_connection->exec(m_writable ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!begun) return failed(begun.error());
    return begun;
}

VRLResult<void> VRLContext::endTask() {
    VRLResult<void> result;
    if (m_writable) {
        if (!m_failure) {
            if (auto flushed = flush(); !flushed) failed(flushed.error());
        }
        if (!m_failure) {
            if (auto committed = m_connection->exec("COMMIT"); !committed) failed(committed.error());
        }
        if (m_failure) {
            // Nothing of a failed task stays: its changes are one transaction.
            if (m_connection->inTransaction()) m_connection->exec("ROLLBACK");
            result = *m_failure;
        }
    } else {
        result = m_connection->exec("COMMIT");
        if (!result && m_connection->inTransaction()) m_connection->exec("ROLLBACK");
    }
    m_inTask = false;
    m_uncommitted = false;
    m_failure.reset();
    const bool large = m_owned.size() >= kLargeTaskRecords;
    forgetRecords();
    if (large) {
        m_connection->releaseMemory();
        // The bookkeeping sized for the large task goes too.
        std::vector<std::unique_ptr<VRLFile>>().swap(m_owned);
        std::unordered_map<VRLFileID, VRLFile*>().swap(m_byID);
    }
    return result;
}

VRLError VRLContext::failed(VRLError error) {
    if (m_writable && m_inTask && !m_failure) m_failure = error;
    return error;
}

VRLResult<void> VRLContext::mayWrite() {
    if (m_failure) return *m_failure;
    // A full disk, an I/O error or a lack of memory can make SQLite roll the whole transaction
    // back on its own; a write after that would commit by itself, half a task.
    if (m_inTask && !m_connection->inTransaction())
        return failed(VRLError(QString::fromLatin1(vrlSQLiteErrorDomain), SQLITE_ABORT,
                               QStringLiteral("the task's transaction ended before the task")));
    return {};
}

void VRLContext::forgetRecords() {
    m_dirty.clear();
    m_byID.clear();
    m_owned.clear();
}

bool VRLContext::hasChanges() const {
    return m_writable && (m_uncommitted || !m_dirty.empty());
}

void VRLContext::markDirty(VRLFile* file) {
    if (file->m_dirty || file->m_deleted) return;
    file->m_dirty = true;
    m_dirty.push_back(file);
}

VRLFile* VRLContext::insertFile() {
    m_owned.push_back(std::unique_ptr<VRLFile>(new VRLFile(*this)));
    VRLFile* file = m_owned.back().get();
    markDirty(file);
    return file;
}

VRLResult<void> VRLContext::flush() {
    if (!m_writable || m_dirty.empty()) return {};
    if (auto allowed = mayWrite(); !allowed) return allowed;
    // Records made dirty while flushing (none today) would be picked up by the next flush.
    std::vector<VRLFile*> dirty;
    dirty.swap(m_dirty);
    for (size_t i = 0; i < dirty.size(); ++i) {
        if (auto result = flushRecord(dirty[i]); !result) {
            // Keep what was not written dirty; the task is failed and ends in a rollback.
            for (size_t j = i; j < dirty.size(); ++j)
                if (dirty[j]->m_dirty) m_dirty.push_back(dirty[j]);
            return failed(result.error());
        }
    }
    return {};
}

VRLResult<void> VRLContext::flushRecord(VRLFile* file) {
    if (!file->m_dirty || file->m_deleted) {
        file->m_dirty = false;
        return {};
    }
    if (file->m_parent) {
        if (file->m_parent->m_deleted) {
            // Below a folder deleted in this task: it goes with its folder, as saved children do.
            file->m_deleted = true;
            file->m_dirty = false;
            return {};
        }
        if (file->m_parent->m_id == 0) {
            if (auto result = flushRecord(file->m_parent); !result) return result;
        }
        if (file->m_parent) file->m_parentID = file->m_parent->m_id;
    }
    if (auto allowed = mayWrite(); !allowed) return allowed;
    VRLError error;
    VRLSQLiteStatement* statement = m_connection->prepare(file->m_id == 0 ? kInsert : kUpdate, &error);
    if (!statement) return failed(error);
    statement->bindText(1, file->m_remotePath);
    statement->bindText(2, file->m_remotePathHash);
    statement->bindText(3, file->m_fileName);
    statement->bindInt64(4, file->m_isFolder ? 1 : 0);
    statement->bindInt64(5, file->m_fileSize);
    if (file->m_pendingFileSize) statement->bindInt64(6, *file->m_pendingFileSize);
    statement->bindBlob(7, file->m_gcid);
    statement->bindBlob(8, file->m_pendingGCID);
    statement->bindBlob(9, file->m_oldGCID);
    statement->bindBlob(10, file->m_cidList);
    if (file->m_modificationTime.isValid())
        statement->bindInt64(11, file->m_modificationTime.toMSecsSinceEpoch());
    statement->bindInt64(12, file->m_downloadHostID);
    statement->bindInt64(13, file->m_statusUp);
    statement->bindInt64(14, file->m_statusDown);
    if (file->m_parentID != 0) statement->bindInt64(15, file->m_parentID);
    if (file->m_id != 0) statement->bindInt64(16, file->m_id);
    const int code = statement->step();
    const VRLError stepError = m_connection->lastError(code);
    statement->reset();
    if (code != SQLITE_DONE) return failed(stepError);
    if (file->m_id == 0) {
        file->m_id = m_connection->lastInsertRowId();
        m_byID[file->m_id] = file;
    }
    file->m_dirty = false;
    m_uncommitted = true;
    return {};
}

void VRLContext::deleteFile(VRLFile* file) {
    if (!file || file->m_deleted || &file->managedObjectContext() != this) return;
    if (!m_writable) {
        VRLLog("Not deleting %s: %s is read-only", file->description(), m_name);
        return;
    }
    // Write everything first so that the store's cascade and the identity map agree on who is below.
    if (auto result = flush(); !result || !(result = mayWrite())) {
        VRLLog("Error saving changes for %s :: %s", m_name, result.error());
        return;
    }
    QSet<VRLFileID> deletedIDs;
    if (file->m_id != 0) {
        VRLError error;
        VRLSQLiteStatement* statement =
            m_connection->prepare(QStringLiteral("DELETE FROM VRLFile WHERE id = ?"), &error);
        int code = SQLITE_ERROR;
        if (statement) {
            statement->bindInt64(1, file->m_id);
            code = statement->step();
            if (code != SQLITE_DONE) error = m_connection->lastError(code);
            statement->reset();
        }
        if (code != SQLITE_DONE) {
            VRLLog("Error deleting %s :: %s", file->description(), failed(error));
            return;
        }
        m_uncommitted = true;
        deletedIDs.insert(file->m_id);
        m_byID.erase(file->m_id);
    }
    file->m_deleted = true;
    file->m_dirty = false;
    if (!file->m_isFolder || deletedIDs.isEmpty()) return;
    // The store removed the records below the folder; records of this task that stood for them
    // are deleted too, so the task cannot bring them back.
    bool found = true;
    while (found) {
        found = false;
        for (auto it = m_byID.begin(); it != m_byID.end();) {
            VRLFile* record = it->second;
            if (record->m_parentID != 0 && deletedIDs.contains(record->m_parentID)) {
                record->m_deleted = true;
                record->m_dirty = false;
                deletedIDs.insert(record->m_id);
                it = m_byID.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
    }
}

// A record created in this task below a folder the task deleted: it will never be stored.
bool VRLContext::goesWithDeletedFolder(const VRLFile* file) {
    for (const VRLFile* parent = file->m_parent; parent; parent = parent->m_parent)
        if (parent->m_deleted) return true;
    return false;
}

VRLFile* VRLContext::recordForRow(const VRLSQLiteStatement& row) {
    const VRLFileID id = row.int64(0);
    if (auto found = m_byID.find(id); found != m_byID.end())
        return found->second; // the task's own object stays the one it works with
    m_owned.push_back(std::unique_ptr<VRLFile>(new VRLFile(*this)));
    VRLFile* file = m_owned.back().get();
    file->m_id = id;
    file->m_remotePath = row.text(1);
    file->m_remotePathHash = row.text(2);
    file->m_fileName = row.text(3);
    file->m_isFolder = row.int64(4) != 0;
    file->m_fileSize = row.int64(5);
    if (!row.isNull(6)) file->m_pendingFileSize = row.int64(6);
    file->m_gcid = row.blob(7);
    file->m_pendingGCID = row.blob(8);
    file->m_oldGCID = row.blob(9);
    file->m_cidList = row.blob(10);
    if (!row.isNull(11)) file->m_modificationTime = QDateTime::fromMSecsSinceEpoch(row.int64(11), Qt::UTC);
    file->m_downloadHostID = static_cast<qint16>(row.int64(12));
    file->m_statusUp = static_cast<int>(row.int64(13));
    file->m_statusDown = static_cast<int>(row.int64(14));
    file->m_parentID = row.isNull(15) ? 0 : row.int64(15);
    m_byID[id] = file;
    return file;
}

bool VRLContext::canFetchAroundUnsaved(const VRLPredicate& predicate,
                                       const std::optional<VRLSortDescriptor>& sort, int limit) const {
    // A sort or a limit applies to the union of stored and unsaved records: the store decides it.
    return !sort && limit <= 0 && m_dirty.size() <= kUnsavedRecordsMatchedInMemory &&
           predicate.isDecidableInMemory();
}

VRLResult<std::vector<VRLFile*>> VRLContext::fetch(const VRLPredicate& predicate,
                                                   const std::optional<VRLSortDescriptor>& sort, int limit) {
    // A failed write task has nothing more to decide: what it would do next is rolled back.
    if (m_failure) return *m_failure;
    const bool matchUnsaved = !m_dirty.empty() && canFetchAroundUnsaved(predicate, sort, limit);
    if (!matchUnsaved) {
        if (auto result = flush(); !result) return result.error();
    }
    const quint64 generation = ++m_fetchGeneration;
    QVariantList bindings;
    QString clause = predicate.sql(bindings);
    const bool sortInMemory = sort && sort->caseInsensitive;
    if (sort && !sortInMemory)
        clause += QStringLiteral(" ORDER BY %1 %2")
                      .arg(QLatin1String(vrlFileFieldName(sort->field)),
                           sort->ascending ? QLatin1String("ASC") : QLatin1String("DESC"));
    if (limit > 0 && !sortInMemory) clause += QStringLiteral(" LIMIT %1").arg(limit);
    // Found by its short clause: look-ups by path or content run once per list entry.
    VRLSQLiteStatement*& statement = m_fetchStatements[clause];
    if (!statement) {
        VRLError error;
        statement = m_connection->prepare(
            QStringLiteral("SELECT %1 FROM VRLFile WHERE %2").arg(kColumns, clause), &error);
        if (!statement) {
            m_fetchStatements.erase(clause);
            return failed(error);
        }
    } else {
        statement->reset();
    }
    for (int i = 0; i < bindings.size(); ++i)
        statement->bind(i + 1, bindings.at(i));
    std::vector<VRLFile*> records;
    int code;
    while ((code = statement->step()) == SQLITE_ROW) {
        VRLFile* file = recordForRow(*statement);
        if (matchUnsaved && file->m_dirty) {
            // The row is what was last written; the task's record has changed since.
            file->m_fetchGeneration = generation;
            if (!predicate.matches(*file)) continue;
        }
        records.push_back(file);
    }
    if (code != SQLITE_DONE) {
        const VRLError error = m_connection->lastError(code);
        statement->reset();
        return failed(error);
    }
    statement->reset();
    if (matchUnsaved) {
        // Unsaved records the store could not return: new ones, and changed ones that match only now.
        for (VRLFile* file : m_dirty) {
            // A record written early (its identifier was asked for) and changed again is listed twice.
            if (!file->m_dirty || file->m_deleted || file->m_fetchGeneration == generation) continue;
            file->m_fetchGeneration = generation;
            if (goesWithDeletedFolder(file) || !predicate.matches(*file)) continue;
            records.push_back(file);
        }
    }
    if (sortInMemory) {
        // Unicode-aware case-insensitive order, the same comparison the folder walk uses.
        const VRLFileField field = sort->field;
        const auto key = [field](const VRLFile* f) -> const QString& {
            return field == VRLFileField::remotePath       ? f->remotePath()
                   : field == VRLFileField::remotePathHash ? f->remotePathHash()
                                                           : f->fileName();
        };
        std::stable_sort(records.begin(), records.end(), [&](const VRLFile* a, const VRLFile* b) {
            const int order = QString::compare(key(a), key(b), Qt::CaseInsensitive);
            return sort->ascending ? order < 0 : order > 0;
        });
        if (limit > 0 && records.size() > static_cast<size_t>(limit))
            records.resize(static_cast<size_t>(limit));
    }
    return records;
}

VRLResult<qint64> VRLContext::count(const VRLPredicate& predicate) {
    if (m_failure) return *m_failure;
    if (auto result = flush(); !result) return result.error();
    QVariantList bindings;
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM VRLFile WHERE %1").arg(predicate.sql(bindings));
    VRLError error;
    VRLSQLiteStatement* statement = m_connection->prepare(sql, &error);
    if (!statement) return failed(error);
    for (int i = 0; i < bindings.size(); ++i)
        statement->bind(i + 1, bindings.at(i));
    const int code = statement->step();
    if (code != SQLITE_ROW) {
        error = m_connection->lastError(code);
        statement->reset();
        return failed(error);
    }
    const qint64 count = statement->int64(0);
    statement->reset();
    return count;
}

VRLResult<VRLFile*> VRLContext::existingFileWithID(VRLFileID identifier) {
    if (auto found = m_byID.find(identifier); found != m_byID.end()) return found->second;
    auto records = fetch(VRLPredicate::equal(VRLFileField::objectID, identifier));
    if (!records) return records.error();
    return records->empty() ? nullptr : records->front();
}
