// VRLFile.h
//
// The file record: one file or folder of the observed folder, keyed by its remote path ("/A/b.txt")
// and path hash, with its confirmed content (gcid, cidList, fileSize, modificationTime), awaited
// content (pendingGCID, pendingFileSize, downloadHostID) and the two states that drive sync.
// Records are plain objects owned by the VRLContext that fetched or inserted them; they live for one
// task on that context's queue and never cross queues: work that moves on carries remotePath.
// Absent data (GCIDs, CID list) is a null QByteArray; an absent date an invalid QDateTime.
// Thread: the queue of the record's context.
#pragma once

#include "datamodel/VRLListingEntry.h"
#include "datamodel/VRLPredicate.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

class VRLContext;

// A record's identifier: the store's integer primary key (never 0 for a saved record).
using VRLFileID = qint64;

enum VRLFileStatusUp : int {
    VRLFileStatusUpNormal = 0,
    VRLFileStatusUpPendingUpdate = 10,
    VRLFileStatusUpPendingUpdateNew = 11,
    VRLFileStatusUpPendingDelete = 12,
};

enum VRLFileStatusDown : int {
    VRLFileStatusDownNormal = 0,
    VRLFileStatusDownPendingDownload = 1,
    VRLFileStatusDownDownloading = 2,
    VRLFileStatusDownFinishedDownloadButNotCopied = 3,
    VRLFileStatusDownPendingFSConfirmation = 20,
    VRLFileStatusDownDeletedPendingFSConfirmation = 21,
};

class VRLFile {
public:
    static QString entityName() { return QStringLiteral("VRLFile"); }

    // --- Remote paths -------------------------------------------------------------------------
    // The one check every path from outside goes through: begins with "/", no empty, "." or ".."
    // component (so no trailing "/" and "/" itself is not a record path), no NUL character.
    static bool isValidRemotePath(const QString& path);
    // MD5 of the UTF-8 of the fully lower-cased path, as 32 upper-case hex characters: the store's
    // index key, shared by the paths that differ only in letter case (each keeps its own record).
    static QString hashForPath(const QString& path);

    // --- Lookups and creation (on the caller's queue, with the context of its task) ------------
    // The record for exactly this path (letter case included); created (only setRemotePathAndHash
    // done) when missing and asked.
    // Absent for a path that fails isValidRemotePath (logged).
    static VRLFile* fileWithPath(const QString& path, VRLContext& context, bool createIfNeeded = true);
    // Any record in the group of paths that differ only in letter case (the hash's group).
    static VRLFile* existingFileWithPathHash(const QString& hash, VRLContext& context);
    // The records whose path differs from `path` only in letter case (not the record of `path`).
    static std::vector<VRLFile*> filesDifferingOnlyInCase(const QString& path, VRLContext& context);
    // The record with this identifier, or absent (logged) when it no longer exists.
    static VRLFile* fileWithID(VRLFileID identifier, VRLContext& context);
    // Any record whose confirmed content has this GCID (no state condition), or absent.
    static VRLFile* anyCompletedFileWithGCID(const QByteArray& gcid, VRLContext& context);
    // The folder record for the path, created with its missing ancestors (records statusUp 11 and
    // directories on disk). Absent for "/" and for invalid paths.
    static VRLFile* folderWithPath(const QString& path, VRLContext& context);
    // A new record (statusUp 11) for an item found on disk in `parent` (absent: the observed
    // folder); files are hashed, folders handed to the watcher. Absent when a record exists.
    static VRLFile* insertFileWithURLProperites(const VRLListingEntry& entry, VRLFile* parent,
                                                VRLContext& context);
    // The records directly inside the observed folder, sorted; absent when the fetch failed.
    static std::optional<std::vector<VRLFile*>> rootChildFilesInContext(VRLContext& context,
                                                                        const VRLSortDescriptor& sort);
    static std::vector<VRLFile*> filesWithStatusUp(int statusUp, VRLContext& context);
    // At most 100 records when limited.
    static std::vector<VRLFile*> filesWithStatusDown(int statusDown, VRLContext& context, bool limitedFetch);
    static constexpr int kFetchLimit = 100;

    // --- Attributes ----------------------------------------------------------------------------
    VRLFileID objectID(); // saves nothing, but gives an unsaved record its identifier
    VRLContext& managedObjectContext() const { return *m_context; }
    bool isDeleted() const { return m_deleted; }

    const QString& remotePath() const { return m_remotePath; }
    const QString& remotePathHash() const { return m_remotePathHash; }
    const QString& fileName() const { return m_fileName; }
    // Sets remotePath, its hash and the file name together (the only way to set them).
    void setRemotePathAndHash(const QString& path);

    bool isFolder() const { return m_isFolder; }
    void setIsFolder(bool folder);
    qint64 fileSize() const { return m_fileSize; }
    void setFileSize(qint64 size);
    std::optional<qint64> pendingFileSize() const { return m_pendingFileSize; }
    void setPendingFileSize(std::optional<qint64> size);
    const QByteArray& gcid() const { return m_gcid; }
    void setGcid(const QByteArray& gcid);
    const QByteArray& pendingGCID() const { return m_pendingGCID; }
    void setPendingGCID(const QByteArray& gcid);
    const QByteArray& oldGCID() const { return m_oldGCID; }
    void setOldGCID(const QByteArray& gcid);
    const QByteArray& cidList() const { return m_cidList; }
    void setCidList(const QByteArray& cidList);
    const QDateTime& modificationTime() const { return m_modificationTime; }
    void setModificationTime(const QDateTime& date);
    qint16 downloadHostID() const { return m_downloadHostID; }
    void setDownloadHostID(qint16 index);
    int fileStatusUp() const { return m_statusUp; }
    void setFileStatusUp(int status);
    int fileStatusDown() const { return m_statusDown; }
    void setFileStatusDown(int status);

    VRLFile* parentFolder();
    void setParentFolder(VRLFile* parent);
    std::vector<VRLFile*> childFiles();

    // --- Derived values ------------------------------------------------------------------------
    // observedURL + remotePath (a directory URL for folders); empty when there is no observed
    // folder or remotePath is not a valid path, so it never names anything outside the folder.
    QUrl localFileURL() const;
    QString localFilePath() const; // null when localFileURL is empty
    // The download address of pendingGCID (else gcid) from the host list; empty (logged) when
    // there is no GCID or downloadHostID is not an index of the host list.
    QUrl downloadURL() const;
    QString tempGCIDFileName() const; // hex of pendingGCID; null (logged) without one
    QString tempPendingFilePath() const;
    QString tempCompletedFilePath() const;
    QUrl tempCompletedFileURL() const;
    VRLListingEntry urlStyleProperties() const;
    // Whether the item on disk still looks like this record (exact comparisons).
    bool isEqualToFileSystemPropertiesDictionary(const VRLListingEntry& entry) const;
    bool isUploadingOrPendingUpdate() const;
    bool isDownloadingOrPendingDownload() const;

    // Other records of this context awaiting (statusDown 1) the same pendingGCID; absent on failure.
    std::optional<std::vector<VRLFile*>> otherPendingFilesWithSameGCID();
    // statusDown 21 on this record and every descendant record, depth first.
    void markDeletionPendingFSConfirmation();
    // The awaited content is on disk with this GCID: it becomes the confirmed content.
    void confirmDownloadCompleteFromFS(const QByteArray& gcid);

    // "<VRLFile 12 '/A/b.txt' folder=0 up=11 down=0>": how log lines show a record.
    QString description() const;

private:
    friend class VRLContext;
    explicit VRLFile(VRLContext& context) : m_context(&context) {}
    void changed();
    void setRemotePathAndHash(const QString& path, const QString& hash); // hash: hashForPath(path)

    VRLContext* m_context;
    VRLFileID m_id = 0; // 0 until the record reaches the store
    bool m_deleted = false;
    bool m_dirty = false;
    quint64 m_fetchGeneration = 0; // the context's bookkeeping while a fetch merges unsaved records

    QString m_remotePath;
    QString m_remotePathHash;
    QString m_fileName;
    bool m_isFolder = false;
    qint64 m_fileSize = 0;
    std::optional<qint64> m_pendingFileSize;
    QByteArray m_gcid;
    QByteArray m_pendingGCID;
    QByteArray m_oldGCID;
    QByteArray m_cidList;
    QDateTime m_modificationTime;
    qint16 m_downloadHostID = 0;
    int m_statusUp = 0;
    int m_statusDown = 0;
    VRLFileID m_parentID = 0;    // 0: directly inside the observed folder
    VRLFile* m_parent = nullptr; // the parent's record once known in this context
};

// A modification date read from the disk, to the millisecond; invalid with `error` set when the
// item cannot be read.
QDateTime vrlContentModificationDate(const QString& path, QString* error = nullptr);
