// VRLDataModel+LocalChanges.cpp
//
// Local change detection: a folder's listing is walked together with the folder's records (both
// sorted by name, ignoring case first; paired only by the exact name), and the differences become
// record states: new items statusUp 11, changed files 10, vanished items 12 (or no record at all
// when the service never knew them).
// Files are read only when their size, date or kind differ, or when a placed download awaits
// confirmation, and never through a symbolic link. Vanished items are held while the observed
// folder looks empty or is not the folder it was, with its identity kept in the defaults store.
// Thread: one write task on the saving queue per comparison; completions on the main thread.
#include "datamodel/VRLDataModel.h"

#include "datamodel/VRLObservedFolder.h"
#include "gcid/VRLGCIDUtils.h"
#include "gcid/VRLNoFollowFile.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

int compareNames(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive);
}

// The one order of listings and records: ignoring case, then names equal but for case ordered
// exactly among themselves. Only names equal in every letter are the same item ("Dup.txt" and
// "dup.txt" are two files wherever the file system can hold both).
int nameOrder(const QString& a, const QString& b) {
    const int order = compareNames(a, b);
    return order != 0 ? order : QString::compare(a, b, Qt::CaseSensitive);
}

bool entryPrecedes(const VRLListingEntry& a, const VRLListingEntry& b) {
    return nameOrder(a.name, b.name) < 0;
}

QString describeErrno(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What the disk holds for a record's file, read without following any link below the observed folder.
VRLNoFollowFile::Content readDiskContent(const VRLFile& file) {
    const QString observed = VRLSettingsFactory::sharedInstance().observedPath();
    if (!VRLFile::isValidRemotePath(file.remotePath()))
        return {{}, std::nullopt, QStringLiteral("no local path"), std::nullopt};
    return VRLNoFollowFile::readRegularFileBelow(observed, file.remotePath(), file.localFilePath());
}

// "device:inode:birth" of the observed folder (the root itself followed when it is a link its owner
// chose). An unmounted disk's mount point, a folder made where the old one was moved away, or one
// recreated on a reused inode number all differ from the folder the records were made in.
std::optional<QString> folderIdentity(const QString& path, QString* error) {
    struct statx info;
    if (path.isEmpty()) {
        *error = QStringLiteral("no observed folder");
        return std::nullopt;
    }
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0) {
        *error = describeErrno(errno);
        return std::nullopt;
    }
    if (!S_ISDIR(info.stx_mode)) {
        *error = QStringLiteral("not a folder");
        return std::nullopt;
    }
    QString identity =
        QStringLiteral("%1:%2:%3").arg(info.stx_dev_major).arg(info.stx_dev_minor).arg(info.stx_ino);
    if (info.stx_mask & STATX_BTIME)
        identity += QStringLiteral(":%1.%2").arg(info.stx_btime.tv_sec).arg(info.stx_btime.tv_nsec);
    return identity;
}

// Whether handling this vanished record would send a delete the service has not been sent yet.
bool wouldSendDelete(const VRLFile& record) {
    return !record.isDeleted() && record.fileStatusUp() != VRLFileStatusUpPendingDelete &&
           !(record.fileStatusUp() == VRLFileStatusUpPendingUpdateNew &&
             record.fileStatusDown() == VRLFileStatusDownNormal) &&
           record.fileStatusDown() != VRLFileStatusDownDeletedPendingFSConfirmation;
}

// An emptied observed folder is believed when no more than this many items would go with it.
constexpr qsizetype kFewItems = 3;

// The items that would be deleted on the service with these records, those below vanished folders
// included; the count stops once it passes `limit`.
qsizetype deletesWithin(const std::vector<VRLFile*>& records, qsizetype limit) {
    qsizetype count = 0;
    for (VRLFile* record : records) {
        if (count > limit) break;
        if (!wouldSendDelete(*record)) continue;
        ++count;
        if (record->isFolder()) count += deletesWithin(record->childFiles(), limit - count);
    }
    return count;
}

// "major:minor" of a folder identity: the disk it is on.
QString deviceOf(const QString& identity) {
    return identity.section(QLatin1Char(':'), 0, 1);
}

// What a comparison does with its vanished items.
enum class MissingItems {
    Handle,  // they are local deletes
    Hold,    // records kept as they are until the folder is back
    Restore, // the observed folder was made again: the whole account comes back into it
};

// A vanished item becomes a delete on the service, so they are all held (records kept as they
// are, and logged) while the observed folder is not the folder the records were made in, or is
// empty although more than a few items the service holds would go with it: an unmounted disk, a
// folder replaced or moved away must not wipe the account, and nothing is lost when it comes back.
// Deleting some items, or emptying a subfolder, is not held. A different folder is accepted as the
// observed folder once it holds every item directly under the root (moved to a new disk, restored
// from a copy). Once the old folder is known to be deleted (not moved away or unmounted: it cannot
// come back), a different folder on the same disk, seen from the root, is the observed folder made
// again (by the user, by the next change from the service, or by the agent's start-up): the
// service kept everything, so everything comes back into it, and once nothing is missing any more
// the folder is followed. On another disk it is more likely the mount point of a disk that is not
// there, where nothing is written.
MissingItems missingItemsDecision(const QString& relativePath, bool listingEmpty,
                                  const std::vector<VRLFile*>& missing) {
    const auto outgoing = static_cast<long long>(std::count_if(
        missing.begin(), missing.end(), [](const VRLFile* record) { return wouldSendDelete(*record); }));
    VRLSettingsFactory& settings = VRLSettingsFactory::sharedInstance();
    VRLDefaultsStore& defaults = settings.defaults();
    const QString observed = settings.observedPath();
    const QString key = QString::fromLatin1(VRLDataModel::kObservedFolderIdentityKey);
    const auto hold = [&](const QString& reason) {
        VRLLog("The observed folder '%s' %s; not deleting its %lld missing items on the service until it is "
               "back",
               observed, reason, outgoing);
        return MissingItems::Hold;
    };
    QString error;
    const std::optional<QString> identity = folderIdentity(observed, &error);
    if (!identity)
        return outgoing == 0 ? MissingItems::Handle : hold(QStringLiteral("cannot be read (%1)").arg(error));
    const bool root = relativePath == QLatin1String("/");
    const QString stored = defaults.value(key).toString();
    if (!stored.isEmpty() && stored != *identity) {
        const QString deletedKey = QString::fromLatin1(VRLDataModel::kObservedFolderDeletedKey);
        if (root && outgoing == 0) {
            VRLLog("The observed folder '%s' is another folder than before, holding every item; following it",
                   observed);
            defaults.setValue(key, *identity);
            defaults.removeValue(deletedKey);
            return MissingItems::Handle;
        }
        if (root && defaults.value(deletedKey).toBool() && deviceOf(stored) == deviceOf(*identity))
            return MissingItems::Restore;
        return outgoing == 0
                   ? MissingItems::Handle
                   : hold(QStringLiteral("is not the folder it was (unmounted, moved away or replaced)"));
    }
    if (root && listingEmpty && outgoing > 0 && deletesWithin(missing, kFewItems) > kFewItems)
        return hold(QStringLiteral("looks empty"));
    if (stored.isEmpty()) defaults.setValue(key, *identity);
    return MissingItems::Handle;
}

// Every record whose item is not on the disk gets it back as the service holds it: folders are
// made, files downloaded again (content that was only placed or only edited here goes with the old
// folder; the service's is fetched). Items the service never had are forgotten, deletes the user
// made before the folder went are still sent.
void restoreAccount(VRLContext& context, const QString& observed) {
    auto records = context.fetch(VRLPredicate::all());
    if (!records) {
        VRLLog("Error fetching the records to bring the account back :: %s", records.error());
        return;
    }
    long long folders = 0, files = 0, forgotten = 0;
    for (VRLFile* record : *records) {
        const QString path = record->localFilePath();
        struct stat info;
        if (record->isDeleted() || path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) == 0)
            continue;
        const int up = record->fileStatusUp();
        const int down = record->fileStatusDown();
        if (down == VRLFileStatusDownDeletedPendingFSConfirmation ||
            (up == VRLFileStatusUpPendingUpdateNew && down == VRLFileStatusDownNormal)) {
            context.deleteFile(record);
            ++forgotten;
            continue;
        }
        if (up == VRLFileStatusUpPendingDelete) continue;
        if (record->isFolder()) {
            if (VRLResult<void> made = VRLObservedFolder::current().makeFolder(path); !made) {
                VRLLog("Error creating folder '%s' :: %s", path, made.error());
                continue;
            }
            record->setFileStatusUp(VRLFileStatusUpNormal);
            ++folders;
            continue;
        }
        if (record->isDownloadingOrPendingDownload() && down != VRLFileStatusDownPendingFSConfirmation)
            continue; // on its way already
        QByteArray content = record->gcid();
        std::optional<qint64> size = record->fileSize();
        if (down == VRLFileStatusDownPendingFSConfirmation) {
            content = record->pendingGCID();
            size = record->pendingFileSize();
        } else if (up == VRLFileStatusUpPendingUpdate && !record->oldGCID().isNull()) {
            content = record->oldGCID(); // what the service holds; its size is not known here
            size = std::nullopt;
        }
        if (content.size() != VRLGCIDUtils::kGCIDLength) {
            VRLLog("Not bringing back '%s': its record names no content", record->remotePath());
            continue;
        }
        record->setPendingGCID(content);
        record->setPendingFileSize(size);
        record->setFileStatusUp(VRLFileStatusUpNormal);
        record->setFileStatusDown(VRLFileStatusDownPendingDownload);
        ++files;
    }
    VRLLog("The observed folder '%s' was made again after it was deleted; bringing the whole account back "
           "into it: %lld files to download, %lld folders made, %lld records of items the service never had "
           "forgotten",
           observed, files, folders, forgotten);
}

// A download is placed by an atomic rename (or a copy renamed into place) before its record is
// set to 20, so once a record is in 20 anything else at its path is the user's doing, and nothing
// of the agent's is still on the way there.
bool placedItemIsGone(const VRLFile& record) {
    if (record.fileStatusDown() != VRLFileStatusDownPendingFSConfirmation) return false;
    const QString path = record.localFilePath();
    struct stat info;
    if (path.isEmpty()) return false;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    return !S_ISREG(info.st_mode);
}

// The placed content was in the folder: the record now says so, and what the user did to it since
// (an edit, a delete, a move) is a local change of that content like any other.
void confirmPlacedDownload(VRLFile& record) {
    VRLLog("The download of '%s' was changed here before the scan confirmed it: recording it as placed",
           record.remotePath());
    record.confirmDownloadCompleteFromFS(record.pendingGCID());
    // The service sent this item: it is no longer one that only this side has.
    if (record.fileStatusUp() == VRLFileStatusUpPendingUpdateNew)
        record.setFileStatusUp(VRLFileStatusUpNormal);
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
    }
    std::sort(records.begin(), records.end(),
              [](const VRLFile* a, const VRLFile* b) { return nameOrder(a->fileName(), b->fileName()) < 0; });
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
        if (!record->isDownloadingOrPendingDownload() || placedItemIsGone(*record)) missing.push_back(record);
    };
    const auto paired = [&](const VRLListingEntry& entry, VRLFile* record) {
        if (isBusy(entry, busyDate)) return;
        const bool replacedAfterServerDelete =
            record->fileStatusDown() == VRLFileStatusDownDeletedPendingFSConfirmation &&
            !record->isFolder() && !record->isEqualToFileSystemPropertiesDictionary(entry);
        if (!sameKind(entry, *record) || replacedAfterServerDelete) {
            // A file the service deleted whose place holds another file now: the old one went
            // (the removal is confirmed), the new one is the user's and goes up as new.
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
            const int order = nameOrder(listing[i].name, records[j]->fileName());
            if (order < 0)
                entryOnly(listing[i++]);
            else if (order > 0)
                recordOnly(records[j++]);
            else
                paired(listing[i++], records[j++]);
        } else if (i < listing.size()) {
            entryOnly(listing[i++]);
        } else {
            recordOnly(records[j++]);
        }
    }

    switch (missingItemsDecision(relativePath, listing.empty(), missing)) {
    case MissingItems::Handle:
        break;
    case MissingItems::Hold:
        missing.clear();
        break;
    case MissingItems::Restore:
        // The folder's new identity is taken by a later comparison, once nothing is missing any
        // more: taken here, a rolled-back task would leave the items missing and the folder trusted.
        missing.clear();
        restoreAccount(context, VRLSettingsFactory::sharedInstance().observedPath());
        break;
    }
    for (VRLFile* record : missing) {
        if (record->isDeleted()) continue; // went with a folder deleted just before
        if (record->fileStatusDown() == VRLFileStatusDownPendingFSConfirmation)
            confirmPlacedDownload(*record);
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

    // The new content identity and the state that says it must go up are one change of the
    // record, committed together with the rest of the task: a record saved with the new GCID but
    // without its pending state would look in step with the disk, and the edit would never be sent.
    const std::vector<VRLFile*> modified =
        VRLDataModel::setByCheckingGCIDOnPossibleModifications(possiblyModified);
    for (VRLFile* record : modified) {
        // A record the service has never seen stays "new": an "update" of an item the service does
        // not hold is refused as a conflict and would rename the user's own new file.
        if (record->fileStatusUp() != VRLFileStatusUpPendingUpdateNew)
            record->setFileStatusUp(VRLFileStatusUpPendingUpdate);
    }
    for (const VRLListingEntry* entry : newEntries)
        VRLFile::insertFileWithURLProperites(*entry, folder, context);
}

void VRLDataModel::noteObservedFolderDeleted(const QString& path) {
    VRLDefaultsStore& defaults = VRLSettingsFactory::sharedInstance().defaults();
    // Before any comparison there is no folder the records were made in, so nothing to bring back.
    if (defaults.value(QString::fromLatin1(kObservedFolderIdentityKey)).toString().isEmpty()) return;
    defaults.setValue(QString::fromLatin1(kObservedFolderDeletedKey), true);
    VRLLog(
        "The observed folder '%s' was deleted; the service keeps every item, and once the folder is made "
        "again (by you, by the next change from the service, or at the next start) the whole account comes "
        "back into it",
        path);
}

void VRLDataModel::remakeDeletedObservedFolder() {
    VRLSettingsFactory& settings = VRLSettingsFactory::sharedInstance();
    if (!settings.defaults().value(QString::fromLatin1(kObservedFolderDeletedKey)).toBool()) return;
    const QString observed = settings.observedPath();
    struct stat info;
    if (observed.isEmpty() || ::lstat(QFile::encodeName(observed).constData(), &info) == 0) return;
    // Only the folder itself: above it nothing is made, so a missing mount point stays missing.
    if (::mkdir(QFile::encodeName(observed).constData(), 0700) != 0) {
        VRLLog("Error making the deleted observed folder '%s' again :: %s", observed, describeErrno(errno));
        return;
    }
    VRLLog(
        "Made the deleted observed folder '%s' again for a change from the service; the whole account comes "
        "back into it",
        observed);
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
        const VRLNoFollowFile::Content content = readDiskContent(*file);
        const QByteArray gcid = VRLGCIDUtils::gcidFromCIDList(content.cidList);
        if (file->fileStatusDown() == VRLFileStatusDownPendingFSConfirmation) {
            // Confirmed only from bytes actually read: an unreadable file is not an empty one.
            if (gcid.isNull() || content.cidList.isNull()) {
                VRLLog("Still waiting for finished d/l confirmation from fs for file '%s'",
                       file->remotePath());
                continue;
            }
            if (VRLGCIDUtils::gcidIsEqualToGCID(gcid, file->pendingGCID())) {
                file->confirmDownloadCompleteFromFS(gcid);
                VRLLog("confirmDownloadCompleteFromFS for file :: %s", file->description());
                continue;
            }
            // Other bytes than the placed ones can only be an edit made right after the placing:
            // the service's content is recorded, and the edit goes up as an update of it.
            confirmPlacedDownload(*file);
        }
        if (!gcid.isNull() && gcid == file->gcid()) continue;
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
        file->setGcid(gcid);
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
        } else if (placedItemIsGone(*child)) {
            confirmPlacedDownload(*child);
            child->setFileStatusUp(VRLFileStatusUpPendingDelete);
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
