// VRLFileStore.cpp
//
// Schema, version and recovery of the record database. Thread: the caller's.
#include "datamodel/VRLFileStore.h"

#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QDateTime>
#include <QFile>

#include <sqlite3.h>

namespace {

const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS VRLFile (
    id INTEGER PRIMARY KEY,
    remotePath TEXT,
    remotePathHash TEXT,
    fileName TEXT,
    isFolder INTEGER NOT NULL DEFAULT 0,
    fileSize INTEGER NOT NULL DEFAULT 0,
    pendingFileSize INTEGER,
    gcid BLOB,
    pendingGCID BLOB,
    oldGCID BLOB,
    cidList BLOB,
    modificationTime INTEGER,
    downloadHostID INTEGER NOT NULL DEFAULT 0,
    statusUp INTEGER NOT NULL DEFAULT 0,
    statusDown INTEGER NOT NULL DEFAULT 0,
    parentFolder INTEGER REFERENCES VRLFile(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS VRLFile_remotePathHash ON VRLFile(remotePathHash);
CREATE INDEX IF NOT EXISTS VRLFile_statusUp ON VRLFile(statusUp);
CREATE INDEX IF NOT EXISTS VRLFile_statusDown ON VRLFile(statusDown);
CREATE INDEX IF NOT EXISTS VRLFile_gcid ON VRLFile(gcid);
CREATE INDEX IF NOT EXISTS VRLFile_pendingGCID ON VRLFile(pendingGCID);
CREATE INDEX IF NOT EXISTS VRLFile_parentFolder ON VRLFile(parentFolder);
PRAGMA user_version = 1;
)SQL";

// A file SQLite cannot read as a database, or one it finds damaged, or a schema from a newer agent.
bool isUnusableStore(const VRLError& error) {
    if (error.domain != QLatin1String(vrlSQLiteErrorDomain)) return false;
    const int primary = static_cast<int>(error.code & 0xFF);
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT ||
           error.code == -1;
}

VRLResult<qint64> userVersion(VRLSQLiteConnection& connection) {
    VRLError error;
    VRLSQLiteStatement* statement = connection.prepare(QStringLiteral("PRAGMA user_version"), &error);
    if (!statement) return error;
    const int code = statement->step();
    if (code != SQLITE_ROW) return connection.lastError(code);
    const qint64 version = statement->int64(0);
    statement->reset();
    return version;
}

// SQLite's structural check of every page (without the slower index-content comparison).
VRLResult<void> quickCheck(VRLSQLiteConnection& connection) {
    VRLError error;
    VRLSQLiteStatement* statement = connection.prepare(QStringLiteral("PRAGMA quick_check"), &error);
    if (!statement) return error;
    const int code = statement->step();
    if (code != SQLITE_ROW) {
        statement->reset();
        return connection.lastError(code);
    }
    const QString verdict = statement->text(0);
    statement->reset();
    if (verdict == QLatin1String("ok")) return {};
    return VRLError(QString::fromLatin1(vrlSQLiteErrorDomain), SQLITE_CORRUPT,
                    QStringLiteral("the store fails its integrity check: %1").arg(verdict));
}

VRLResult<std::unique_ptr<VRLSQLiteConnection>> openAndPrepare(const QString& path) {
    auto connection = VRLSQLiteConnection::open(path);
    if (!connection) return connection.error();
    auto version = userVersion(**connection);
    if (!version) return version.error();
    if (*version > VRLFileStore::kSchemaVersion)
        return VRLError(QString::fromLatin1(vrlSQLiteErrorDomain), -1,
                        QStringLiteral("store version %1 is newer than this agent's %2")
                            .arg(*version)
                            .arg(VRLFileStore::kSchemaVersion));
    if (*version < VRLFileStore::kSchemaVersion) {
        if (auto created = (*connection)->exec(kSchema); !created) return created.error();
    }
    // Reading the table proves the file holds the store, not just a valid header.
    if (auto checked = (*connection)->exec("SELECT id FROM VRLFile LIMIT 1"); !checked)
        return checked.error();
    // Damage deeper in the file would otherwise surface later as failing tasks and a stalled sync.
    if (auto checked = quickCheck(**connection); !checked) return checked.error();
    return connection;
}

} // namespace

const char* VRLFileStore::schemaSQL() {
    return kSchema;
}

QString VRLFileStore::corruptPathFor(const QString& path) {
    const QString base = path + QStringLiteral(".corrupt-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = base;
    for (int n = 2; QFile::exists(candidate); ++n)
        candidate = base + QStringLiteral("-%1").arg(n);
    return candidate;
}

VRLResult<std::unique_ptr<VRLSQLiteConnection>> VRLFileStore::openStore(const QString& path) {
    auto connection = openAndPrepare(path);
    if (connection || !isUnusableStore(connection.error())) return connection;

    // The records only mirror the folder and the service: losing them costs a full list fetch and
    // a rescan, whereas keeping the file would stop the agent at every launch.
    const QString aside = corruptPathFor(path);
    VRLLog(
        "The file-record store '%s' cannot be used (%s); moving it to '%s' and starting with an empty store",
        path, connection.error(), aside);
    if (!QFile::rename(path, aside)) {
        VRLLog("Cannot move '%s' aside; removing it", path);
        QFile::remove(path);
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = path + QLatin1String(suffix);
        if (QFile::exists(companion) && !QFile::rename(companion, aside + QLatin1String(suffix)))
            QFile::remove(companion);
    }
    VRLSettingsFactory::sharedInstance().setLatestHash(QString());
    return openAndPrepare(path);
}

VRLResult<std::unique_ptr<VRLSQLiteConnection>> VRLFileStore::openConnection(const QString& path) {
    return VRLSQLiteConnection::open(path);
}
