// VRLPrivateFolders.h
//
// The agent's own folders, org.vorel.agent under the XDG config, data and cache homes, hold the
// e-mail address, the observed folder's path, the account's file names (records, logs) and maybe
// its secrets: they are the user's alone. Folders are 0700 and files 0600, whatever the umask, and
// what an older agent left looser is tightened at each launch and each `vorel login`.
// Thread: any; `secure` runs at start-up, before the store or the log file is opened.
#pragma once

#include "platform/VRLError.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

class VRLPrivateFolders {
public:
    static constexpr mode_t kFolderMode = 0700;
    static constexpr mode_t kFileMode = 0600;

    // The three folders: config, data, cache.
    static QStringList folders();

    // Creates the three folders when missing and tightens each, its subfolders (PendingDownloads,
    // CompletedDownloads …) and the files directly in them. Links inside are never followed, and
    // what lies deeper (downloads on their way into the observed folder) keeps its mode. The record
    // store is created empty and private when missing, so that SQLite, which gives the journal
    // files the store's own mode, never writes a readable one.
    static void secure();

    // Tightens the file at `path` when another user could read or write it (quietly: a file just
    // made follows the umask); links are left alone.
    static void restrictFile(const QString& path);

    // Creates the agent's folder `path` private, the folders above it as any program makes them.
    static VRLError createPrivateFolder(const QString& path);

private:
    static void secureFolder(const QString& path);
};
