// VRLContext.h
//
// A context: one SQLite connection of the store seen through an identity map of records that
// lives for one task. The saving context runs each write task inside one transaction, and a fetch
// sees the task's own inserts, changes and deletions: the task's unsaved records are matched in
// memory when the predicate allows it (and written out in batches), otherwise written into the
// transaction first. Other connections see them only after the commit at the end of the task (or
// a `save`). The reading context runs each read task in one read transaction
// (one consistent snapshot) and never writes.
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
    // Saves now (commits what the task did so far and goes on in a new transaction); logs
    // "Error saving changes for %s :: %s" on failure. Nothing is reported to the caller.
    void save();
    const QString& name() const { return m_name; }

    // --- Used by the data model around each task -----------------------------------------------
    VRLResult<void> beginTask();
    // Writes and commits the task's changes (saving context) or ends the snapshot (reading
    // context), then forgets every record of the task. On a failed commit the task's changes
    // are rolled back and the error returned.
    VRLResult<void> endTask();
    bool isInTask() const { return m_inTask; }
    VRLSQLiteConnection& connection() { return *m_connection; }

private:
    friend class VRLFile;
    void markDirty(VRLFile* file);
    VRLResult<void> flush();
    VRLResult<void> flushRecord(VRLFile* file);
    VRLResult<void> commitAndContinue();
    VRLFile* recordForRow(const VRLSQLiteStatement& row);
    static bool goesWithDeletedFolder(const VRLFile* file);
    bool canFetchAroundUnsaved(const VRLPredicate& predicate, const std::optional<VRLSortDescriptor>& sort,
                               int limit) const;
    void forgetRecords();

    std::unique_ptr<VRLSQLiteConnection> m_connection;
    const bool m_writable;
    const QString m_name;
    bool m_inTask = false;
    bool m_uncommitted = false; // SQL written in the current transaction

    std::vector<std::unique_ptr<VRLFile>> m_owned; // every record of the task, deleted ones too
    std::unordered_map<VRLFileID, VRLFile*> m_byID;
    std::vector<VRLFile*> m_dirty;
    std::unordered_map<QString, VRLSQLiteStatement*> m_fetchStatements; // owned by the connection
    quint64 m_fetchGeneration = 0; // tells a fetch which unsaved records its rows already hold
};
