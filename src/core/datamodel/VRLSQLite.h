// VRLSQLite.h
//
// A thin RAII layer over one SQLite connection: opening with the store's pragmas, prepared
// statements kept per connection, values bound as parameters, and errors as VRLError values
// (domain "SQLite", the SQLite result code, SQLite's own message).
// Thread: a connection and its statements are used by one queue at a time (the queue that owns it).
#pragma once

#include "platform/VRLError.h"
#include "platform/VRLResult.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

inline constexpr const char* vrlSQLiteErrorDomain = "SQLite";

class VRLSQLiteStatement {
public:
    explicit VRLSQLiteStatement(sqlite3_stmt* statement) : m_statement(statement) {}
    ~VRLSQLiteStatement();
    VRLSQLiteStatement(const VRLSQLiteStatement&) = delete;
    VRLSQLiteStatement& operator=(const VRLSQLiteStatement&) = delete;

    // Resets the statement and clears its bindings, ready for the next use.
    void reset();
    // Binds by 1-based index: null QVariant, null QString/QByteArray → NULL; bool and integers →
    // INTEGER; double → REAL; QString → TEXT; QByteArray → BLOB.
    void bind(int index, const QVariant& value);
    void bindInt64(int index, qint64 value);
    void bindText(int index, const QString& value);
    void bindBlob(int index, const QByteArray& value);
    void bindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();

    bool isNull(int column) const;
    qint64 int64(int column) const;
    QString text(int column) const;    // null QString for NULL
    QByteArray blob(int column) const; // null QByteArray for NULL

private:
    sqlite3_stmt* m_statement;
};

class VRLSQLiteConnection {
public:
    ~VRLSQLiteConnection();
    VRLSQLiteConnection(const VRLSQLiteConnection&) = delete;
    VRLSQLiteConnection& operator=(const VRLSQLiteConnection&) = delete;

    // Opens (creating when missing) the database at `path` in WAL mode with synchronous=FULL,
    // foreign keys on and a busy time-out, so that the three connections of the store can wait for
    // each other's short write transactions instead of failing.
    static VRLResult<std::unique_ptr<VRLSQLiteConnection>> open(const QString& path);
    // What every connection sets when it opens (WAL, full sync, foreign keys, its page cache).
    static const char* connectionPragmas();

    // Runs SQL without results (may hold several statements).
    VRLResult<void> exec(const char* sql);
    // A prepared statement for `sql`, kept for the connection's lifetime and reset before it is
    // handed out again; null with `error` set when SQLite refuses the SQL.
    VRLSQLiteStatement* prepare(const QString& sql, VRLError* error);

    // The error of the last failed call on this connection.
    VRLError lastError(int code) const;
    qint64 lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    // Frees the page cache pages no statement is using (they are read again from the file).
    void releaseMemory();
    sqlite3* handle() const { return m_db; }

private:
    explicit VRLSQLiteConnection(sqlite3* db) : m_db(db) {}

    sqlite3* m_db;
    std::unordered_map<QString, std::unique_ptr<VRLSQLiteStatement>> m_statements; // by SQL text
};
