// VRLFileStore.h
//
// Opening the record database ("vorel.db"): the schema (one table VRLFile, a column per record
// attribute, GCIDs as blobs, an integer primary key) with its indexes and version in user_version,
// and the recovery from a file that is not a usable store: it is moved aside as
// "vorel.db.corrupt-<date>", the stored list hash is cleared so that the whole list is fetched
// again, and an empty store takes its place.
// Thread: any; each connection it returns belongs to the queue that asked for it.
#pragma once

#include "datamodel/VRLSQLite.h"
#include "platform/VRLResult.h"

#include <QString>

#include <memory>

class VRLFileStore {
public:
    static constexpr int kSchemaVersion = 1;

    // The first connection of the process: creates or checks the schema, recovering from a
    // corrupt file. An error here means no store can be had at all.
    static VRLResult<std::unique_ptr<VRLSQLiteConnection>> openStore(const QString& path);
    // Another connection to a store already opened with openStore.
    static VRLResult<std::unique_ptr<VRLSQLiteConnection>> openConnection(const QString& path);

    // The table, its indexes and the version, as SQL (what a new store file is given).
    static const char* schemaSQL();

    // Where a corrupt store is moved: "<path>.corrupt-<yyyyMMdd-HHmmss>" (made unique if needed).
    static QString corruptPathFor(const QString& path);
};
