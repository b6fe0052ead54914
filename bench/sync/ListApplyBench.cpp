// ListApplyBench.cpp
//
// Applying a server list to an empty store against SQLite used directly, in one run:
//   list:  N entries as the service sends them (one folder entry per 100, then its files, each with
//          its own content), parsed once with the JSON reader outside the timing.
//   store: updateFilesFromList on a fresh data model, timed from the call to its completion on
//          the main thread (after the commit). The content is absent locally, so every file is
//          only marked for download; the collaborators record requests and start no transfer.
//   raw:   the same rows inserted with one prepared statement in one transaction, the folders
//          made on disk as the store makes them.
// Both run in turn for a number of rounds, each round on fresh files; prints every round and the
// medians, the ratio of the medians (target: at most 2x) and the entries per second.
//   bench_sync_list [N] [ROUNDS]   (defaults 100000 and 3)
// Thread: main; the store's tasks run on its queues.
#include "datamodel/VRLDataModel.h"
#include "datamodel/VRLFileStore.h"
#include "datamodel/VRLSQLite.h"
#include "gcid/VRLGCIDUtils.h"
#include "settings/VRLSettingsFactory.h"
#include "json/VRLJSON.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Row {
    QString path;
    bool isFolder = false;
    qint64 size = 0;
    QByteArray gcid; // 20 bytes, files only
};

// Folder k holds the 99 files that follow its entry; every file has content of its own.
std::vector<Row> makeRows(int count) {
    std::vector<Row> rows;
    rows.reserve(count);
    QString folder;
    for (int i = 0; i < count; ++i) {
        Row row;
        if (i % 100 == 0) {
            folder = QStringLiteral("/folder-%1").arg(i / 100);
            row.path = folder;
            row.isFolder = true;
        } else {
            row.path = QStringLiteral("%1/file-%2.txt").arg(folder).arg(i);
            row.size = 1000 + i;
            row.gcid = QByteArray(20, '\x5a');
            std::memcpy(row.gcid.data(), &i, sizeof i);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QByteArray listJSON(const std::vector<Row>& rows) {
    QByteArray text = "[";
    for (const Row& row : rows) {
        if (text.size() > 1) text += ',';
        text += R"({"fullPath":")" + row.path.toUtf8() + R"(","isFolder":)" +
                (row.isFolder ? "true" : "false") + R"(,"fileSize":)" + QByteArray::number(row.size) +
                R"(,"gcid":")" + (row.isFolder ? QByteArray(vrlNilGCIDString) : row.gcid.toHex().toUpper()) +
                R"(","hostId":0})";
    }
    return text + ']';
}

struct StoreRun {
    double parse = 0, apply = 0;
    quint64 unsynced = 0;
    int transfersAsked = 0;
};

StoreRun runStore(const QString& dir, const std::vector<Row>& rows) {
    StoreRun run;
    const QByteArray text = listJSON(rows);
    auto start = Clock::now();
    VRLResult<VRLJSONValue> parsed = VRLJSON::objectFromJSONData(text);
    if (!parsed.ok()) {
        std::fprintf(stderr, "bench_sync_list: the list does not parse\n");
        std::exit(1);
    }
    std::vector<VRLJSONValue> entries;
    entries.reserve(rows.size());
    for (const VRLJSONValue& entry : *parsed)
        entries.push_back(entry);
    run.parse = seconds(start);

    VRLDataModel model(dir + QStringLiteral("/vorel.db"));
    model.countUnsyncedFiles(); // opens the store outside the timing
    // No API client: a transfer request is only counted, so nothing touches the network.
    auto asked = std::make_shared<std::atomic<int>>(0);
    VRLDataModel::SyncCollaborators collaborators;
    collaborators.downloadFile = [asked](const VRLDataModel::DownloadRequest&, VRLDataModel::DownloadHandler,
                                         VRLDataModel::DownloadFailureHandler) { ++*asked; };
    collaborators.currentlyDownloadingGCID = [](const QByteArray&) { return false; };
    collaborators.cancelDownload = [](const QString&) { return false; };
    model.setSyncCollaborators(collaborators);

    QEventLoop loop;
    bool done = false;
    start = Clock::now();
    model.updateFilesFromList(entries, [&](bool) {
        done = true;
        loop.quit();
    });
    if (!done) loop.exec();
    run.apply = seconds(start);
    run.unsynced = model.countUnsyncedFiles();
    run.transfersAsked = asked->load();
    model.setSyncCollaborators({});
    return run;
}

void check(int code, sqlite3* db) {
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return;
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
}

// The store's own table and indexes, opened as the store opens its file.
double runRaw(const QString& dir, const std::vector<Row>& rows) {
    sqlite3* db = nullptr;
    check(sqlite3_open(QFile::encodeName(dir + QStringLiteral("/raw.db")).constData(), &db), db);
    check(sqlite3_exec(db, VRLSQLiteConnection::connectionPragmas(), nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, VRLFileStore::schemaSQL(), nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO VRLFile (remotePath, remotePathHash, fileName, isFolder,"
                             " pendingFileSize, pendingGCID, statusDown, parentFolder)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db);
    const auto bindText = [](sqlite3_stmt* s, int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(s, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    };
    const QString observed = dir + QStringLiteral("/raw-observed");
    const auto start = Clock::now();
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    sqlite3_int64 folderID = 0;
    for (const Row& row : rows) {
        bindText(insert, 1, row.path);
        bindText(insert, 2, VRLFile::hashForPath(row.path));
        bindText(insert, 3, row.path.section(QLatin1Char('/'), -1));
        sqlite3_bind_int(insert, 4, row.isFolder ? 1 : 0);
        if (row.isFolder) {
            QDir().mkpath(observed + row.path);
            sqlite3_bind_null(insert, 5);
            sqlite3_bind_null(insert, 6);
            sqlite3_bind_int(insert, 7, 0);
            sqlite3_bind_null(insert, 8);
        } else {
            sqlite3_bind_int64(insert, 5, row.size);
            sqlite3_bind_blob(insert, 6, row.gcid.constData(), 20, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 7, VRLFileStatusDownPendingDownload);
            sqlite3_bind_int64(insert, 8, folderID);
        }
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
        if (row.isFolder) folderID = sqlite3_last_insert_rowid(db);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    const double elapsed = seconds(start);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir dir;
    if (!dir.isValid() || count < 1 || rounds < 1) return 1;

    const std::vector<Row> rows = makeRows(count);
    const int files = count - (count + 99) / 100;
    std::vector<double> raws, stores;
    StoreRun store;
    for (int round = 0; round < rounds; ++round) {
        const QString roundDir = dir.path() + QStringLiteral("/round-%1").arg(round);
        QDir().mkpath(roundDir + QStringLiteral("/observed"));
        VRLSettingsFactory::sharedInstance().setObservedURL(
            QUrl::fromLocalFile(roundDir + QStringLiteral("/observed")));
        raws.push_back(runRaw(roundDir, rows));
        store = runStore(roundDir, rows);
        stores.push_back(store.apply);
        std::printf("round %d                        %9.3fs %9.3fs %7.2fx\n", round + 1, raws.back(),
                    stores.back(), stores.back() / raws.back());
        std::fflush(stdout);
        if (store.unsynced != static_cast<quint64>(files)) {
            std::fprintf(stderr, "bench_sync_list: %llu records await download, expected %d\n",
                         static_cast<unsigned long long>(store.unsynced), files);
            return 1;
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double raw = median(raws), applied = median(stores);
    std::printf("list                           %d entries (%d folders, %d files, no content local)\n", count,
                count - files, files);
    std::printf("JSON parse of the list         %9.3fs  (not in the figures below)\n", store.parse);
    std::printf("                               %10s %10s %8s\n", "raw SQLite", "store", "ratio");
    std::printf("apply list to empty store      %9.3fs %9.3fs %7.2fx  (median of %d; target <= 2x)\n", raw,
                applied, applied / raw, rounds);
    std::printf("entries per second             %10.0f %10.0f\n", count / raw, count / applied);
    std::printf("records marked for download    %d; transfers asked of the collaborator: %d (none started)\n",
                files, store.transfersAsked);
    return 0;
}
