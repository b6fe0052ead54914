// VRLDataModel+LocalChanges.cpp
//
// Local change detection: a folder's listing is walked together with the folder's records (both
// sorted by name, ignoring case), and the differences become record states: new items statusUp 11,
// changed files 10, vanished items 12 (or no record at all when the service never knew them).
// Files are read only when their size, date or kind differ, or when a placed download awaits
// confirmation, and never through a symbolic link.
// Thread: one write task on the saving queue per comparison; completions on the main thread.
#include "datamodel/VRLDataModel.h"

#include "gcid/VRLGCIDUtils.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int compareNames(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive);
}

// The order of listings and records; names equal but for case are ordered exactly among themselves.
bool entryPrecedes(const VRLListingEntry& a, const VRLListingEntry& b) {
    const int order = compareNames(a.name, b.name);
    return order != 0 ? order < 0 : a.name < b.name;
}

QString describeErrno(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What the disk holds for a record's file, read through a descriptor opened without following
// any link below the observed folder.
struct DiskContent {
    QByteArray cidList; // absent when the file could not be read completely
    QByteArray gcid;
    std::optional<qint64> size; // absent when the file could not be opened as a regular file
    QString error;
};

DiskContent readDiskContent(const VRLFile& file) {
    DiskContent content;
    const QString observed = VRLSettingsFactory::sharedInstance().observedPath();
    const QString& path = file.remotePath();
    if (observed.isEmpty() || !VRLFile::isValidRemotePath(path)) {
        content.error = QStringLiteral("no local path");
        return content;
    }
    int fd = ::open(QFile::encodeName(observed).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; fd >= 0 && i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        // O_NONBLOCK: a pipe put in a file's place must not hold the saving queue.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = ::openat(fd, QFile::encodeName(components.at(i)).constData(), flags);
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    if (fd < 0) {
        content.error =
            errno == ELOOP ? QStringLiteral("a symbolic link is in the way") : describeErrno(errno);
        return content;
    }
    struct stat info;
    const bool statted = ::fstat(fd, &info) == 0;
    if (!statted || !S_ISREG(info.st_mode)) {
        content.error = statted ? QStringLiteral("not a regular file") : describeErrno(errno);
        ::close(fd);
        return content;
    }
    content.size = static_cast<qint64>(info.st_size);
    content.cidList = VRLGCIDUtils::cidListForFileDescriptor(fd, *content.size, file.localFilePath());
    content.gcid = VRLGCIDUtils::gcidFromCIDList(content.cidList);
    ::close(fd);
    return content;
}

bool isBusy(const VRLListingEntry& entry, const QDateTime& busyDate) {
    return entry.creationDate.isValid() && entry.creationDate == busyDate;
}

bool sameKind(const VRLListingEntry& entry, const VRLFile& record) {
    return !entry.isDirectory || *entry.isDirectory == record.isFolder();
}

} // namespace

void VRLDataModel::compareFolderContentsInContext(std::vector<VRLListingEntry> listing,
                                                  const QString& relativePath, bool createModelIfNeeded,
                                                  VRLContext& context) {
    const VRLSortDescriptor byName{VRLFileField::fileName, true, true};
    std::vector<VRLFile*> records;
    VRLFile* folder = nullptr;
    if (relativePath == QLatin1String("/")) {
        auto roots = VRLFile::rootChildFilesInContext(context, byName);
        if (!roots) return; // without the records every item would look new or vanished
        records = std::move(*roots);
    } else {
        folder = VRLFile::fileWithPath(relativePath, context, false);
        if (!folder) {
            if (!createModelIfNeeded) {
                VRLLog("Not creating a DM obj for folder '%s'", relativePath);
                return;
            }
            folder = VRLFile::folderWithPath(relativePath, context);
            if (!folder) return;
        }
        if (!folder->isFolder()) {
            VRLLog("Not comparing '%s': its record is a file", relativePath);
            return;
        }
        records = folder->childFiles();
        std::stable_sort(records.begin(), records.end(), [](const VRLFile* a, const VRLFile* b) {
            return compareNames(a->fileName(), b->fileName()) < 0;
        });
    }
    // The walk pairs the wrong items unless both sides share one order; the caller's is not trusted.
    if (!std::is_sorted(listing.begin(), listing.end(), entryPrecedes))
        std::sort(listing.begin(), listing.end(), entryPrecedes);

    const QDateTime busyDate = VRLSettingsFactory::sharedInstance().magicalFinderBusyCreationDate();
    std::vector<VRLFile*> missing;
    std::vector<VRLFile*> possiblyModified;
    std::vector<const VRLListingEntry*> newEntries;
    const auto entryOnly = [&](const VRLListingEntry& entry) {
        if (!isBusy(entry, busyDate)) newEntries.push_back(&entry);
    };
    const auto recordOnly = [&](VRLFile* record) {
        if (!record->isDownloadingOrPendingDownload()) missing.push_back(record);
    };
    const auto paired = [&](const VRLListingEntry& entry, VRLFile* record) {
        if (isBusy(entry, busyDate)) return;
        if (!sameKind(entry, *record)) {
            // A file became a folder or the other way round: the old item went, a new one came.
            recordOnly(record);
            entryOnly(entry);
            return;
        }
        if (record->fileStatusUp() == VRLFileStatusUpPendingDelete) {
            // Back before its deletion was sent (moved away and back, saved by delete-and-rename):
            // the service still has the item, so the delete must not go out and remove it here.
            VRLLog("Keeping '%s': it is back before its deletion was committed", record->remotePath());
            record->setFileStatusUp(VRLFileStatusUpNormal);
            if (!record->isFolder()) possiblyModified.push_back(record);
            return;
        }
        if (!record->isEqualToFileSystemPropertiesDictionary(entry) ||
            record->fileStatusDown() == VRLFileStatusDownPendingFSConfirmation)
            possiblyModified.push_back(record);
    };

    size_t i = 0, j = 0;
    while (i < listing.size() || j < records.size()) {
        if (i < listing.size() && j < records.size()) {
            const int order = compareNames(listing[i].name, records[j]->fileName());
            if (order < 0) {
                entryOnly(listing[i++]);
            } else if (order > 0) {
                recordOnly(records[j++]);
            } else {
                // Of names equal but for case (possible here), the exact one belongs to the record.
                const bool exactFollows = listing[i].name != records[j]->fileName() &&
                                          i + 1 < listing.size() &&
                                          compareNames(listing[i + 1].name, records[j]->fileName()) == 0;
                if (exactFollows) {
                    entryOnly(listing[i++]);
                    continue;
                }
                paired(listing[i++], records[j++]);
            }
        } else if (i < listing.size()) {
            entryOnly(listing[i++]);
        } else {
            recordOnly(records[j++]);
        }
    }

    for (VRLFile* record : missing) {
        if (record->isDeleted()) continue; // went with a folder deleted just before
        if (record->fileStatusUp() == VRLFileStatusUpPendingUpdateNew &&
            record->fileStatusDown() == VRLFileStatusDownNormal) {
            VRLLog("DEL :: Deleting object for '%s' (statusUpPendingUpdateNew)", record->remotePath());
            context.deleteFile(record);
        } else if (record->fileStatusDown() == VRLFileStatusDownDeletedPendingFSConfirmation) {
            VRLLog("DEL :: Deleting object for '%s' (statusDownDeletedPendingFSConfirmation)",
                   record->remotePath());
            context.deleteFile(record);
        } else if (record->isFolder()) {
            if (markChildFilesForDeletion(record))
                record->setFileStatusUp(VRLFileStatusUpPendingDelete);
            else
                VRLLog("Not deleting folder because not all files are deleted :: '%s'", record->remotePath());
        } else {
            VRLLog("Marking file for delete :: %s", record->description());
            record->setFileStatusUp(VRLFileStatusUpPendingDelete);
        }
    }

    const std::vector<VRLFile*> modified =
        VRLDataModel::setByCheckingGCIDOnPossibleModifications(possiblyModified);
    context.save();
    for (VRLFile* record : modified) {
        // A record the service has never seen stays "new": an "update" of an item the service does
        // not hold is refused as a conflict and would rename the user's own new file.
        if (record->fileStatusUp() != VRLFileStatusUpPendingUpdateNew)
            record->setFileStatusUp(VRLFileStatusUpPendingUpdate);
    }
    for (const VRLListingEntry* entry : newEntries)
        VRLFile::insertFileWithURLProperites(*entry, folder, context);
}

void VRLDataModel::compareFolderContents(const std::vector<VRLListingEntry>& listing,
                                         const QString& relativePath, bool createModelIfNeeded,
                                         Completion completion) {
    saveDataWithBlock(
        [listing, relativePath, createModelIfNeeded](VRLContext& context) {
            compareFolderContentsInContext(listing, relativePath, createModelIfNeeded, context);
        },
        std::move(completion));
}

void VRLDataModel::compareFoldersContents(std::vector<FolderListing> folders, bool createModelIfNeeded) {
    saveDataWithBlock([folders = std::move(folders), createModelIfNeeded](VRLContext& context) mutable {
        for (auto& [relativePath, listing] : folders)
            compareFolderContentsInContext(std::move(listing), relativePath, createModelIfNeeded, context);
    });
}

std::vector<VRLFile*>
VRLDataModel::setByCheckingGCIDOnPossibleModifications(const std::vector<VRLFile*>& files) {
    std::vector<VRLFile*> modified;
    for (VRLFile* file : files) {
        const DiskContent content = readDiskContent(*file);
        if (file->fileStatusDown() == VRLFileStatusDownPendingFSConfirmation) {
            // Confirmed only from bytes actually read: an unreadable file is not an empty one.
            if (!content.gcid.isNull() &&
                VRLGCIDUtils::gcidIsEqualToGCID(content.gcid, file->pendingGCID())) {
                file->confirmDownloadCompleteFromFS(content.gcid);
                VRLLog("confirmDownloadCompleteFromFS for file :: %s", file->description());
            } else {
                VRLLog("Still waiting for finished d/l confirmation from fs for file '%s'",
                       file->remotePath());
            }
            continue;
        }
        if (!content.gcid.isNull() && content.gcid == file->gcid()) continue;
        if (!content.size) {
            VRLLog("Error getting file size for url '%s' :: %s", file->localFileURL(), content.error);
            continue;
        }
        if (content.cidList.isNull()) {
            // Changing while it was read: the write that changes it brings it back for another look.
            VRLLog("Error reading file for url '%s' :: %s", file->localFileURL(),
                   QStringLiteral("its content changed while it was hashed"));
            continue;
        }
        file->setFileSize(*content.size);
        // oldGCID is what the service holds: a second change before the commit keeps the first's.
        if (file->fileStatusUp() != VRLFileStatusUpPendingUpdate) file->setOldGCID(QByteArray(file->gcid()));
        file->setGcid(content.gcid);
        file->setCidList(content.cidList);
        modified.push_back(file);
    }
    return modified;
}

bool VRLDataModel::markChildFilesForDeletion(VRLFile* folder) {
    bool result = true;
    // A snapshot: records are deleted during the pass.
    const std::vector<VRLFile*> children = folder->childFiles();
    for (VRLFile* child : children) {
        if (child->isDeleted()) continue;
        if (child->fileStatusUp() == VRLFileStatusUpPendingUpdateNew &&
            child->fileStatusDown() == VRLFileStatusDownNormal) {
            VRLLog("DEL :: Deleting object '%s' (statusUpPendingUpdateNew)", child->remotePath());
            child->managedObjectContext().deleteFile(child);
        } else if (child->isFolder()) {
            if (markChildFilesForDeletion(child))
                child->setFileStatusUp(VRLFileStatusUpPendingDelete);
            else
                result = false;
        } else if (child->isDownloadingOrPendingDownload()) {
            VRLLog("Not deleting file because it didn't finish download :: %s", child->description());
            result = false;
        } else {
            child->setFileStatusUp(VRLFileStatusUpPendingDelete);
        }
    }
    return result;
}

void VRLDataModel::handlePendingActions(PendingActionsHandler handler) {
    saveDataWithBlock([handler = std::move(handler)](VRLContext& context) {
        const auto newFiles = VRLFile::filesWithStatusUp(VRLFileStatusUpPendingUpdateNew, context);
        const auto updatedFiles = VRLFile::filesWithStatusUp(VRLFileStatusUpPendingUpdate, context);
        const auto deletedFiles = VRLFile::filesWithStatusUp(VRLFileStatusUpPendingDelete, context);
        if (handler) handler(newFiles, updatedFiles, deletedFiles);
    });
}
