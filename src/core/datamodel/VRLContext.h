// VRLContext.h
//
// A context: one SQLite connection of the store seen through an identity map of records that
// lives for one task. The saving context runs each write task inside one transaction, and a fetch
// sees the task's own inserts, changes and deletions: the task's unsaved records are matched in
// memory when the predicate allows it (and written out in batches), otherwise written into the
// transaction first. Other connections see them only after the commit at the end of the task:
// a task's changes are one transaction, and nothing commits in its middle. The first store error
// of a write task fails the whole task: no later write is made (after SQLite's own rollback of a
// full or failing store it would commit on its own), and the task ends in a rollback. The reading
// context runs each read task in one read transaction (one consistent snapshot) and never writes.
// Thread: the queue that owns the context (saving or reading queue); tasks never share records.
#pragma once

#include "datamodel/VRLFile.h"
#include "datamodel/VRLPredicate.h"
#include "platform/VRLResult.h"

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class VRLSQLiteConnection;
class VRLSQLiteStatement;

class VRLContext {
public:
    VRLContext(std::unique_ptr<VRLSQLiteConnection> connection, bool writable, QString name);
    ~VRLContext();
    VRLContext(const VRLContext&) = delete;
    VRLContext& operator=(const VRLContext&) = delete;

    // --- What the record logic uses ------------------------------------------------------------
    // Records matching the predicate, optionally sorted and limited (limit 0: no limit).
    VRLResult<std::vector<VRLFile*>> fetch(const VRLPredicate& predicate,
                                           const std::optional<VRLSortDescriptor>& sort = std::nullopt,
                                           int limit = 0);
    // The number of matching records, counted by the store (no record is loaded).
    VRLResult<qint64> count(const VRLPredicate& predicate);
    // A new, empty record of this context (saved with the task).
    VRLFile* insertFile();
    // Deletes the record and, with it, every record below it (children go with their folder).
    void deleteFile(VRLFile* file);
    // The record with this identifier, absent when there is none.
    VRLResult<VRLFile*> existingFileWithID(VRLFileID identifier);

    bool isWritable() const { return m_writable; }
    bool hasChanges() const;
    // The first store error of the current write task: once there is one, fetches, counts and
    // writes give it back, and the task ends in a rollback.
    const std::optional<VRLError>& failure() const { return m_failure; }
    const QString& name() const { return m_name; }

    // --- Used by the data model around each task -----------------------------------------------
    // Opens the task's transaction; a write task whose transaction could not be opened must not
    // run (its writes would each commit on their own).
    VRLResult<void> beginTask();
    // Writes and commits the task's changes (saving context) or ends the snapshot (reading
    // context), then forgets every record of the task. A write task that failed on the way, or
    // whose commit fails, is rolled back as a whole and the error returned: success means the
    // task's changes are committed.
    VRLResult<void> endTask();
    bool isInTask() const { return m_inTask; }
    VRLSQLiteConnection& connection() { return *m_connection; }

private:
    friend class VRLFile;
    void markDirty(VRLFile* file);
    VRLResult<void> flush();
    VRLResult<void> flushRecord(VRLFile* file);
    // Whether the task may still write: no earlier failure, and its transaction still open.
    VRLResult<void> mayWrite();
    // Records the first failure of a write task (a read task only reports it) and gives it back.
    VRLError failed(VRLError error);
    VRLFile* recordForRow(const VRLSQLiteStatement& row);
    static bool goesWithDeletedFolder(const VRLFile* file);
    bool canFetchAroundUnsaved(const VRLPredicate& predicate, const std::optional<VRLSortDescriptor>& sort,
                               int limit) const;
    void forgetRecords();

    std::unique_ptr<VRLSQLiteConnection> m_connection;
    const bool m_writable;
    const QString m_name;
    bool m_inTask = false;
    bool m_uncommitted = false;        // SQL written in the current transaction
    std::optional<VRLError> m_failure; // the write task's first store error

    std::vector<std::unique_ptr<VRLFile>> m_owned; // every record of the task, deleted ones too
    std::unordered_map<VRLFileID, VRLFile*> m_byID;
    std::vector<VRLFile*> m_dirty;
    std::unordered_map<QString, VRLSQLiteStatement*> m_fetchStatements; // owned by the connection
    quint64 m_fetchGeneration = 0; // tells a fetch which unsaved records its rows already hold
};
