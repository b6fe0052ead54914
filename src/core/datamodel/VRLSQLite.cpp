// VRLSQLite.cpp
//
// The RAII layer over SQLite. Thread: the owning queue of each connection.
#include "datamodel/VRLSQLite.h"

#include <QFile>

#include <sqlite3.h>

// The statement is owned here and finalised exactly once, when the connection drops it from its
// cache.
VRLSQLiteStatement::~VRLSQLiteStatement() {
    sqlite3_finalize(m_statement);
}

// Clearing the bindings after the reset means a reused cached statement starts with every
// parameter NULL, not the previous caller's values.
void VRLSQLiteStatement::reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

// Any type not listed goes through toLongLong, so a bool binds as 1 or 0.
void VRLSQLiteStatement::bind(int index, const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        bindNull(index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::QString:
        bindText(index, value.toString());
        break;
    case QMetaType::QByteArray:
        bindBlob(index, value.toByteArray());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(m_statement, index, value.toDouble());
        break;
    default:
        bindInt64(index, value.toLongLong());
        break;
    }
}

void VRLSQLiteStatement::bindInt64(int index, qint64 value) {
    sqlite3_bind_int64(m_statement, index, value);
}

void VRLSQLiteStatement::bindText(int index, const QString& value) {
    if (value.isNull()) {
        bindNull(index);
        return;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed when
    // this method returns.
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(m_statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void VRLSQLiteStatement::bindBlob(int index, const QByteArray& value) {
    if (value.isNull()) {
        bindNull(index);
        return;
    }
    // A non-null empty array binds as a zero-length blob, not NULL, which keeps "" distinct from
    // absent.
    sqlite3_bind_blob(m_statement, index, value.constData(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
}

void VRLSQLiteStatement::bindNull(int index) {
    sqlite3_bind_null(m_statement, index);
}

int VRLSQLiteStatement::step() {
    return sqlite3_step(m_statement);
}

bool VRLSQLiteStatement::isNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 VRLSQLiteStatement::int64(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

// A null pointer means a NULL column and yields a null QString. The length is read after the text,
// as SQLite requires.
QString VRLSQLiteStatement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!data) return {};
    return QString::fromUtf8(data, sqlite3_column_bytes(m_statement, column));
}

QByteArray VRLSQLiteStatement::blob(int column) const {
    if (isNull(column)) return {};
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    // An empty blob comes back as a non-null "" so it stays distinct from NULL, as isAbsent treats
    // it.
    return size == 0 ? QByteArray("") : QByteArray(data, size);
}

VRLSQLiteConnection::~VRLSQLiteConnection() {
    m_statements.clear(); // statements are finalized before the connection closes
    sqlite3_close(m_db);
}

// The wrapper is built even on failure, so lastError can read the handle's message and the
// unique_ptr closes the handle.
VRLResult<std::unique_ptr<VRLSQLiteConnection>> VRLSQLiteConnection::open(const QString& path) {
    sqlite3* db = nullptr;
    // NOMUTEX removes SQLite's own locking; each connection must stay on its owning queue.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int code = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    std::unique_ptr<VRLSQLiteConnection> connection(new VRLSQLiteConnection(db));
    if (code != SQLITE_OK) return connection->lastError(code);
    sqlite3_extended_result_codes(db, 1);
    // Waits up to 10000 ms for another connection's lock before returning SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    // journal_mode is the first statement that reads the file: a file that is not a database fails here.
    if (auto result = connection->exec(connectionPragmas()); !result) return result.error();
    return connection;
}

const char* VRLSQLiteConnection::connectionPragmas() {
    // A negative cache_size is in KiB: -16384 means 16 MiB per connection.
    return "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA "
           "cache_size=-16384;";
}

VRLResult<void> VRLSQLiteConnection::exec(const char* sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (code == SQLITE_OK) return {};
    VRLError error(QString::fromLatin1(vrlSQLiteErrorDomain), code,
                   message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(code)));
    // The message was allocated by SQLite, so it is freed only after being copied into the error.
    sqlite3_free(message);
    return error;
}

// Statements are cached by exact SQL text and reset on reuse. Preparing the same text again
// returns the same object, so a caller must finish stepping it first. The pointer stays owned by
// the connection.
VRLSQLiteStatement* VRLSQLiteConnection::prepare(const QString& sql, VRLError* error) {
    if (auto found = m_statements.find(sql); found != m_statements.end()) {
        found->second->reset();
        return found->second.get();
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare_v3(m_db, utf8.constData(), static_cast<int>(utf8.size()),
                                        SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK) {
        if (error) *error = lastError(code);
        return nullptr;
    }
    // A statement is cached only after it prepared successfully, so failing SQL is retried each
    // time.
    auto& slot = m_statements[sql];
    slot = std::make_unique<VRLSQLiteStatement>(statement);
    return slot.get();
}

VRLError VRLSQLiteConnection::lastError(int code) const {
    const char* message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    return VRLError(QString::fromLatin1(vrlSQLiteErrorDomain), code, QString::fromUtf8(message));
}

qint64 VRLSQLiteConnection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

int VRLSQLiteConnection::changes() const {
    return sqlite3_changes(m_db);
}

// Autocommit is off exactly while an explicit transaction is open.
bool VRLSQLiteConnection::inTransaction() const {
    return sqlite3_get_autocommit(m_db) == 0;
}

void VRLSQLiteConnection::releaseMemory() {
    sqlite3_db_release_memory(m_db);
}
