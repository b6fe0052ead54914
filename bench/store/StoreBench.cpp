// StoreBench.cpp
//
// The record store against SQLite used directly, in one run on the same machine:
//   store: one write task inserting N file records into N/100 folders (folderWithPath, which also
//          makes the folders on disk, then fileWithPath with creation), committed at its end;
//          then one read task looking every file up again by path hash.
//   raw:   the same rows inserted with prepared statements in one transaction, then the same
//          look-ups by path hash, every column read.
// Prints both times, the ratio (target: at most 2x) and the records per second.
//   bench_store [N]   (default 100000)
// Thread: main; the store's tasks run on its queues.
#include "datamodel/VRLDataModel.h"
#include "datamodel/VRLFileStore.h"
#include "datamodel/VRLSQLite.h"
#include "settings/VRLSettingsFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Files are grouped by hundreds of their index, so i = 250 gives the folder /folder-2 and the file
// /folder-2/file-250.txt; index 0 through 99 share /folder-0.
QString folderPath(int i) {
    return QStringLiteral("/folder-%1").arg(i / 100);
}
QString filePath(int i) {
    return QStringLiteral("/folder-%1/file-%2.txt").arg(i / 100).arg(i);
}
// Twenty bytes whose leading sizeof(int) bytes hold i in host byte order and the rest zero, so
// every index gets a distinct value of the length both runs expect.
QByteArray gcidFor(int i) {
    QByteArray gcid(20, '\0');
    std::memcpy(gcid.data(), &i, sizeof i);
    return gcid;
}

// found counts look-ups that returned a record; main accepts a run only when it equals the number
// of files inserted.
struct Times {
    double insert = 0, lookup = 0;
    int found = 0;
};

// Inserts in one write task, then looks every file up in one synchronous read task, timing each
// phase separately.
Times runStore(const QString& dir, int count) {
    VRLDataModel model(dir + QStringLiteral("/vorel.db"));
    model.countUnsyncedFiles(); // opens the store outside the timing
    Times times;
    auto start = Clock::now();
    model.saveDataWithBlock([count](VRLContext& context) {
        for (int i = 0; i < count; ++i) {
            // Index i % 100 == 0 makes the folder of its hundred; the other indices fetch that
            // same folder, which exists because it was made earlier in this block.
            VRLFile* folder = i % 100 == 0 ? VRLFile::folderWithPath(folderPath(i), context)
                                           : VRLFile::fileWithPath(folderPath(i), context, false);
            VRLFile* file = VRLFile::fileWithPath(filePath(i), context);
            file->setParentFolder(folder);
            file->setFileSize(i);
            file->setGcid(gcidFor(i));
            file->setFileStatusUp(VRLFileStatusUpPendingUpdateNew);
        }
    });
    model.syncReadDataWithBlock([](VRLContext&) {});
    // The read above does not wait for the saving queue; an empty synchronous hop onto it does.
    model.backgroundSavingQueue().sync([] {});
    // Because of the hop above, the insert time covers the block and its commit on the saving
    // queue, not only the queuing of the task.
    times.insert = seconds(start);

    start = Clock::now();
    // Each path is hashed again here, so the hashing cost is inside the look-up time, as it is in
    // the raw run.
    model.syncReadDataWithBlock([&times, count](VRLContext& context) {
        for (int i = 0; i < count; ++i)
            if (VRLFile::existingFileWithPathHash(VRLFile::hashForPath(filePath(i)), context)) ++times.found;
    });
    times.lookup = seconds(start);
    return times;
}

// Any code other than OK, DONE or ROW prints SQLite's message and ends the process, so a failed
// statement never yields timings.
bool check(int code, sqlite3* db) {
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return true;
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
}

Times runRaw(const QString& dir, int count) {
    sqlite3* db = nullptr;
    check(sqlite3_open(QFile::encodeName(dir + QStringLiteral("/raw.db")).constData(), &db), db);
    check(sqlite3_exec(db, VRLSQLiteConnection::connectionPragmas(), nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, VRLFileStore::schemaSQL(), nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(
              db,
              "INSERT INTO VRLFile (remotePath, remotePathHash, fileName, isFolder, fileSize, gcid,"
              " statusUp, parentFolder) VALUES (?, ?, ?, ?, ?, ?, 11, ?)",
              -1, &insert, nullptr),
          db);
    const auto bindText = [](sqlite3_stmt* s, int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(s, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    };
    Times times;
    auto start = Clock::now();
    // BEGIN IMMEDIATE takes the write lock before the first insert; all rows go into this one
    // transaction, matching the store's single commit.
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    // Row id of the most recent folder; every file row points to it. It is set before any file
    // needs it because index 0 is always a folder.
    sqlite3_int64 folderID = 0;
    for (int i = 0; i < count; ++i) {
        // The folder row is inserted before the file with the same index, so N files come with (N
        // + 99) / 100 folder rows.
        if (i % 100 == 0) {
            const QString folder = folderPath(i);
            // Folders are made on disk inside the timing, as the store does for folderWithPath.
            QDir().mkpath(dir + QStringLiteral("/raw-observed") + folder);
            bindText(insert, 1, folder);
            bindText(insert, 2, VRLFile::hashForPath(folder));
            bindText(insert, 3, folder.mid(1));
            sqlite3_bind_int(insert, 4, 1);
            sqlite3_bind_int64(insert, 5, 0);
            sqlite3_bind_null(insert, 6);
            sqlite3_bind_null(insert, 7);
            check(sqlite3_step(insert), db);
            // Resetting lets the one prepared statement be reused; every parameter is bound again
            // on each use, so no value carries over.
            sqlite3_reset(insert);
            folderID = sqlite3_last_insert_rowid(db);
        }
        const QString path = filePath(i);
        const QByteArray gcid = gcidFor(i);
        bindText(insert, 1, path);
        bindText(insert, 2, VRLFile::hashForPath(path));
        // The name is the part after the last slash, e.g. file-250.txt.
        bindText(insert, 3, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        sqlite3_bind_int(insert, 4, 0);
        sqlite3_bind_int64(insert, 5, i);
        // SQLITE_TRANSIENT makes SQLite take its own copy, since gcid is destroyed at the end of
        // the iteration.
        sqlite3_bind_blob(insert, 6, gcid.constData(), 20, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 7, folderID);
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    times.insert = seconds(start);

    sqlite3_stmt* lookup = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT * FROM VRLFile WHERE remotePathHash = ?", -1, &lookup, nullptr), db);
    start = Clock::now();
    // One read transaction around all look-ups, rather than one implicit transaction per
    // statement.
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (int i = 0; i < count; ++i) {
        bindText(lookup, 1, VRLFile::hashForPath(filePath(i)));
        while (sqlite3_step(lookup) == SQLITE_ROW) {
            // Read every column, as a record would.
            QString remotePath =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(lookup, 1)));
            QByteArray gcid(static_cast<const char*>(sqlite3_column_blob(lookup, 7)),
                            sqlite3_column_bytes(lookup, 7));
            // Columns 2 to 15 are fetched only for their cost, to match a record reading every
            // field.
            for (int column = 2; column < 16; ++column)
                (void)sqlite3_column_int64(lookup, column);
            // A row counts only when it carries a path and a 20-byte gcid, which file rows always
            // have.
            if (!remotePath.isEmpty() && gcid.size() == 20) ++times.found;
        }
        sqlite3_reset(lookup);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    times.lookup = seconds(start);
    sqlite3_finalize(insert);
    sqlite3_finalize(lookup);
    sqlite3_close(db);
    return times;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // The observed folder must exist before the store makes its folders under it.
    QDir().mkpath(dir.path() + QStringLiteral("/observed"));
    VRLSettingsFactory::sharedInstance().setObservedURL(
        QUrl::fromLocalFile(dir.path() + QStringLiteral("/observed")));
    // Folder creation logs a line per folder; keep the table readable.
    std::fflush(stdout);

    // The raw run writes raw.db and the store run vorel.db in the same directory, so neither
    // reuses the other's file.
    const Times raw = runRaw(dir.path(), count);
    const Times store = runStore(dir.path(), count);
    // Both sides must find every file; otherwise the ratios would compare different work.
    if (raw.found != count || store.found != count) {
        std::fprintf(stderr, "bench_store: found %d (raw) and %d (store) of %d\n", raw.found, store.found,
                     count);
        return 1;
    }
    const double rawTotal = raw.insert + raw.lookup, storeTotal = store.insert + store.lookup;
    // Folder count rounds up, e.g. 100000 files give 1000 folders and 150 files give 2.
    std::printf("records                        %d files in %d folders\n", count, (count + 99) / 100);
    std::printf("                               %10s %10s %8s\n", "raw SQLite", "store", "ratio");
    std::printf("inserts (one write task)       %9.3fs %9.3fs %7.2fx\n", raw.insert, store.insert,
                store.insert / raw.insert);
    std::printf("look-ups by path hash          %9.3fs %9.3fs %7.2fx\n", raw.lookup, store.lookup,
                store.lookup / raw.lookup);
    std::printf("total                          %9.3fs %9.3fs %7.2fx  (target <= 2x)\n", rawTotal, storeTotal,
                storeTotal / rawTotal);
    return 0;
}
