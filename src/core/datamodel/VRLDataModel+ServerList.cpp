// VRLDataModel+ServerList.cpp
//
// Server list reconciliation: turns the service's ordered list entries into record changes and disk
// work (folders, deletions, content already present, copies, empty files, downloads to start).
// Every server path passes the record path check first, so nothing is written outside the folder,
// and a local file that changed since it was recorded is moved to a conflict name, never overwritten.
// Thread: one write task on the saving queue; notifications and recent files on the main thread.
#include "datamodel/VRLDataModel.h"

#include "datamodel/VRLObservedFolder.h"
#include "gcid/VRLGCIDUtils.h"
#include "gcid/VRLNoFollowFile.h"
#include "platform/VRLAppDelegateInterface.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QFileInfo>

#include <map>

namespace {

void addRecentAndNotifyModified(const VRLDataModel::SyncCollaborators& collaborators, const QUrl& location) {
    VRLQueue::main().async([location, notify = collaborators.notifyFileModified] {
        if (VRLAppDelegateInterface* delegate = VRLAppDelegateInterface::shared())
            delegate->addRecentURL(location);
        if (notify) notify(location);
    });
}

// Whether the regular file `item` is still what the record last saw (size and date). A record that
// never saw it (new record, no date) does not match.
bool itemMatchesRecord(const VRLFile* file, const VRLObservedFolder::Item& item) {
    VRLListingEntry entry;
    entry.name = file->fileName();
    entry.isDirectory = false;
    entry.fileSize = item.size;
    entry.contentModificationDate = item.modified;
    return file->isEqualToFileSystemPropertiesDictionary(entry);
}

// The GCID of the regular file the record names, read without following any link; null when it
// cannot be read as one.
QByteArray gcidOnDisk(const VRLFile* file, const VRLObservedFolder& observed) {
    const VRLNoFollowFile::Content content =
        VRLNoFollowFile::readRegularFileBelow(observed.root(), file->remotePath(), file->remotePath());
    if (!content.size || content.cidList.isNull()) return {};
    return VRLGCIDUtils::gcidFromCIDList(content.cidList);
}

// Whether the regular file `item` at the record's path holds what the service had: the recorded
// size and date, or (touched but not changed) the recorded GCID, or the content this agent placed
// there and the scan has not confirmed yet.
bool holdsRecordedContent(const VRLFile* file, const VRLObservedFolder::Item& item,
                          const VRLObservedFolder& observed) {
    if (item.kind != VRLObservedFolder::Item::File) return false;
    if (itemMatchesRecord(file, item)) return true;
    const QByteArray onDisk = gcidOnDisk(file, observed);
    if (onDisk.isNull()) return false;
    return onDisk == file->gcid() || (file->fileStatusDown() == VRLFileStatusDownPendingFSConfirmation &&
                                      onDisk == file->pendingGCID());
}

// What a folder the service deleted holds on disk against the records below it: the items to
// take away (a sub-folder as one item when all of it goes) and the ones that stay.
struct FolderSweep {
    QStringList removable;
    QStringList kept;
};

// True when everything in the folder is what the records say the service had, unchanged (the
// folder can then go as one item); otherwise the sweep has its removable items and kept ones.
bool sweepFolder(VRLFile* folder, const QString& localPath, const VRLObservedFolder& observed,
                 FolderSweep& sweep) {
    const VRLResult<QStringList> names = observed.list(localPath);
    if (!names) {
        sweep.kept << QStringLiteral("%1 (%2)").arg(localPath, names.error().description);
        return false;
    }
    std::map<QString, VRLFile*> records;
    for (VRLFile* child : folder->childFiles())
        if (!child->isDeleted()) records[child->fileName()] = child;
    bool whole = true;
    QStringList removableHere;
    for (const QString& name : *names) {
        const QString path = localPath + QLatin1Char('/') + name;
        const auto found = records.find(name);
        VRLFile* child = found == records.end() ? nullptr : found->second;
        const VRLResult<VRLObservedFolder::Item> item = observed.inspect(path);
        bool removable = false;
        if (child && item) {
            if (child->isFolder() && item->kind == VRLObservedFolder::Item::Folder) {
                if (!sweepFolder(child, path, observed, sweep)) {
                    whole = false;
                    continue;
                }
                removable = true;
            } else if (!child->isFolder() && !child->isUploadingOrPendingUpdate()) {
                removable = holdsRecordedContent(child, *item, observed);
            }
        }
        if (removable) {
            removableHere << path;
        } else {
            whole = false;
            sweep.kept << path;
        }
    }
    if (!whole) sweep.removable << removableHere;
    return whole;
}

// Whether a file entry only repeats what the record already says the service holds: the echo of
// this agent's own commit (a commit sent with an older list hash gets that hash back, so the next
// list returns the agent's own changes) or a list asked for again. Such an entry is no news and
// must not undo what happened here since: a local delete or move (statusUp 12, or not yet scanned
// with the file gone) or an edit waiting for its commit (10, whose oldGCID is what the service has).
bool holdsNothingNew(const VRLFile& file, const VRLJSONValue& entry) {
    if (file.isFolder() || file.fileStatusDown() != VRLFileStatusDownNormal) return false;
    const qint64 size = entry["fileSize"].toInt64(0);
    const QByteArray gcid =
        size <= 0 ? VRLGCIDUtils::nilGCID() : QByteArray::fromHex(entry["gcid"].toString().toLatin1());
    if (gcid.size() != VRLGCIDUtils::kGCIDLength) return false;
    switch (file.fileStatusUp()) {
    case VRLFileStatusUpNormal:
    case VRLFileStatusUpPendingDelete:
        return gcid == file.gcid();
    case VRLFileStatusUpPendingUpdate:
        return gcid == file.oldGCID();
    default:
        return false;
    }
}

} // namespace

QString VRLDataModel::conflictPathForFile(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    // "archive.tar.gz" keeps ".gz" as its extension, like the platform's path extension does.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    const QString directory = info.path() + QLatin1Char('/');
    const QString conflict = QStringLiteral(" - Conflict");
    QString candidate = directory + base + conflict + extension;
    for (int counter = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++counter)
        candidate = directory + QStringLiteral("%1%2 (%3)").arg(base, conflict).arg(counter) + extension;
    return candidate;
}

// The moved copy is a new local item: the scan reports it and the next commit sends it as new.
bool VRLDataModel::keepUnrecordedLocalEdit(const VRLFile* file, const QString& path) {
    const VRLObservedFolder observed = VRLObservedFolder::current();
    const VRLResult<VRLObservedFolder::Item> item = observed.inspect(path);
    // A link in the way of the path (logged as a conflict): nothing there may be touched.
    if (!item) return false;
    if (item->kind == VRLObservedFolder::Item::Missing || item->kind == VRLObservedFolder::Item::Folder)
        return true;
    // A symbolic link or a special file is never the agent's content: it is kept aside like an edit.
    if (item->kind == VRLObservedFolder::Item::File) {
        if (itemMatchesRecord(file, *item)) return true;
        // Touched but not changed, or already the awaited content: nothing of the user's is lost.
        const QByteArray onDisk = gcidOnDisk(file, observed);
        if (!onDisk.isNull() && (onDisk == file->gcid() || onDisk == file->pendingGCID())) return true;
    }
    const QString conflictPath = VRLDataModel::conflictPathForFile(path);
    if (VRLResult<void> moved = observed.moveAside(path, conflictPath); !moved) {
        VRLLog("Error moving changed local file '%s' to '%s' before replacing it :: %s", path, conflictPath,
               moved.error());
        return false;
    }
    VRLLog("Local file '%s' changed since it was recorded, moved it to '%s' before replacing it", path,
           conflictPath);
    return true;
}

bool VRLDataModel::disposeOfItemDeletedOnServer(const QString& path) {
    const VRLResult<VRLObservedFolder::Disposal> disposed = VRLObservedFolder::current().moveToTrash(path);
    if (!disposed) {
        VRLLog("Error removing '%s' (deleted on the service) :: %s", path, disposed.error());
        return false;
    }
    if (*disposed == VRLObservedFolder::Disposal::Trashed)
        VRLLog("Moved '%s' to the trash: it was deleted on the service", path);
    else
        VRLLog("Removed '%s': it was deleted on the service and its file system has no trash", path);
    return true;
}

bool VRLDataModel::handleFolderDeleteFromServer(VRLFile* folder, const QString& localPath) {
    const VRLObservedFolder observed = VRLObservedFolder::current();
    FolderSweep sweep;
    if (sweepFolder(folder, localPath, observed, sweep)) {
        // Marked even when it could not go: the pending-downloads pass tries again.
        disposeOfItemDeletedOnServer(localPath);
        folder->markDeletionPendingFSConfirmation();
        return true;
    }
    for (const QString& path : sweep.removable)
        disposeOfItemDeletedOnServer(path);
    // The service holds none of it any more: what stays goes up again as new once the scan sees it.
    VRLLog("Kept folder '%s' although the service deleted it: it holds what the service never had or "
           "what changed here (%s); it is sent again as new",
           localPath, sweep.kept.join(QStringLiteral(", ")));
    const QString parent = localPath.left(localPath.lastIndexOf(QLatin1Char('/')));
    folder->managedObjectContext().deleteFile(folder);
    if (VRLAppDelegateInterface* delegate = VRLAppDelegateInterface::shared())
        delegate->watchChangesInPath(parent);
    return true;
}

void VRLDataModel::updateFilesFromList(const std::vector<VRLJSONValue>& entries, Completion completion) {
    saveDataWithBlock(
        [this, entries](VRLContext& context) {
            if (!entries.empty()) remakeDeletedObservedFolder();
            // The list names a folder before its files: the last parent found serves the files after it.
            QString lastParentPath;
            VRLFile* lastParent = nullptr;
            for (const VRLJSONValue& entry : entries) {
                const QString path = entry["fullPath"].toString();
                if (!VRLFile::isValidRemotePath(path)) {
                    // A path that could name something outside the observed folder is never applied.
                    if (path != QLatin1String("/"))
                        VRLLog("Skipping list entry with an invalid path '%s'", path);
                    continue;
                }
                if (entry["deleted"].toBool()) {
                    VRLLog("--deleted : %s", path);
                    if (VRLFile* file = VRLFile::fileWithPath(path, context, false))
                        handleDeleteFromServer(file);
                    continue;
                }
                if (entry["isFolder"].toBool()) {
                    VRLFile* folder = VRLFile::folderWithPath(path, context);
                    // A folder removed here whose delete is not sent yet: the service having it
                    // is what the record says already, not a reason to keep it.
                    if (folder && folder->fileStatusUp() == VRLFileStatusUpPendingDelete)
                        VRLLog("Keeping the local delete of folder '%s': the list holds nothing new for it",
                               path);
                    else if (folder)
                        folder->setFileStatusUp(VRLFileStatusUpNormal);
                    if (folder && folder->fileStatusDown() == VRLFileStatusDownDeletedPendingFSConfirmation)
                        restoreFolderMadeAgain(folder);
                    continue;
                }
                if (VRLSettingsFactory::isIgnoredName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1))) {
                    VRLLog("Ignoring file because of it's name : '%s'", path);
                    continue;
                }
                VRLFile* file = VRLFile::fileWithPath(path, context, true);
                if (!file) continue;
                if (holdsNothingNew(*file, entry)) {
                    VRLLog("Nothing new for '%s': the service holds what its record says", path);
                    continue;
                }
                file->setIsFolder(false);
                if (!file->parentFolder()) {
                    const QString parentPath = path.left(path.lastIndexOf(QLatin1Char('/')));
                    if (!parentPath.isEmpty()) {
                        if (!lastParent || lastParent->isDeleted() || parentPath != lastParentPath) {
                            lastParent = VRLFile::folderWithPath(parentPath, context);
                            lastParentPath = parentPath;
                        }
                        file->setParentFolder(lastParent);
                    }
                }
                startDownloadIfNeeded(file, entry);
            }
        },
        std::move(completion));
}

void VRLDataModel::startDownloadIfNeeded(VRLFile* file, const VRLJSONValue& entry) {
    const SyncCollaborators collaborators = syncCollaborators();
    const qint64 size = entry["fileSize"].toInt64(0);
    const QString gcidText = entry["gcid"].toString();
    const QByteArray gcid = QByteArray::fromHex(gcidText.toLatin1());
    const QString localPath = file->localFilePath();
    if (localPath.isEmpty()) {
        VRLLog("No local location for file %s, not applying its content", file->description());
        return;
    }
    // Content this agent placed but the scan has not confirmed yet is what the record stands for
    // now; recording it before the new content is noted keeps the next placement (an empty file
    // too) from taking it for a local edit and keeping it as a conflict copy.
    if (file->fileStatusDown() == VRLFileStatusDownPendingFSConfirmation) {
        const QByteArray placed = gcidOnDisk(file, VRLObservedFolder::current());
        if (!placed.isNull() && placed == file->pendingGCID()) file->confirmDownloadCompleteFromFS(placed);
    }

    if (size <= 0) {
        file->setPendingGCID(VRLGCIDUtils::nilGCID());
        file->setPendingFileSize(0);
        // Seen without following a link: content behind one is not this path's content.
        const VRLResult<VRLObservedFolder::Item> existing = VRLObservedFolder::current().inspect(localPath);
        if (existing && existing->kind == VRLObservedFolder::Item::File && existing->size == 0) {
            // The content is already there and nothing is written, so no change of the disk will
            // come to confirm it: it is confirmed here, like content found on disk.
            VRLLog("Not writing empty file '%s' because it already exists", file->remotePath());
            file->confirmDownloadCompleteFromFS(VRLGCIDUtils::nilGCID());
            if (file->fileStatusUp() != VRLFileStatusUpNormal) {
                VRLLog("Setting fileStatusUp to normal from %d for existing file '%s'", file->fileStatusUp(),
                       file->remotePath());
                file->setFileStatusUp(VRLFileStatusUpNormal);
            }
            return;
        }
        if (existing && existing->kind != VRLObservedFolder::Item::Missing &&
            file->isUploadingOrPendingUpdate()) {
            // A local change waits for its commit: the empty content waits like any download that
            // meets one (placed by a later batch once the change is resolved).
            VRLLog("Possible conflict, not writing empty file over local change :: %s", file->description());
            const QString completed = file->tempCompletedFilePath();
            QFile emptyFile(completed);
            if (completed.isEmpty() || !emptyFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                file->setFileStatusDown(VRLFileStatusDownPendingDownload);
                return;
            }
            emptyFile.close();
            file->setFileStatusDown(VRLFileStatusDownFinishedDownloadButNotCopied);
            return;
        }
        if (!keepUnrecordedLocalEdit(file, localPath)) {
            file->setFileStatusDown(VRLFileStatusDownPendingDownload);
            return;
        }
        if (VRLResult<void> written = VRLObservedFolder::current().writeFile(localPath, {}, false);
            !written) {
            const VRLError error = written.error();
            // Nothing was placed, so no scan will ever confirm it: it waits like a download
            // instead, placed by the next batch (which makes a folder deleted meanwhile again).
            VRLLog("Error crearting empty file at '%s' :: %s", file->localFileURL(), error);
            file->setFileStatusDown(VRLFileStatusDownPendingDownload);
            return;
        }
        VRLLog("Successfully created an empty file at '%s'", file->localFileURL());
        file->setFileStatusDown(VRLFileStatusDownPendingFSConfirmation);
        return;
    }

    const QByteArray onDisk = gcidOnDisk(file, VRLObservedFolder::current());
    if (VRLGCIDUtils::gcidIsEqualToGCIDString(onDisk, gcidText)) {
        VRLLog("Not downloading file '%s' because it already exists", file->remotePath());
        file->setPendingFileSize(size);
        file->confirmDownloadCompleteFromFS(onDisk);
        if (file->fileStatusUp() != VRLFileStatusUpNormal) {
            VRLLog("Setting fileStatusUp to normal from %d for existing file '%s'", file->fileStatusUp(),
                   file->remotePath());
            file->setFileStatusUp(VRLFileStatusUpNormal);
        }
        return;
    }
    VRLFile* other = gcid.size() == VRLGCIDUtils::kGCIDLength
                         ? VRLFile::anyCompletedFileWithGCID(gcid, file->managedObjectContext())
                         : nullptr;
    if (other && other != file && !other->isFolder()) {
        const QString otherPath = other->localFilePath();
        if (!otherPath.isEmpty() &&
            VRLGCIDUtils::gcidIsEqualToGCIDString(VRLGCIDUtils::gcidForPath(otherPath), gcidText)) {
            VRLLog("Not downloading file '%s' because '%s' has the same GCID", file->remotePath(),
                   other->remotePath());
            bool copied = false;
            if (file->isUploadingOrPendingUpdate() && QFileInfo::exists(localPath)) {
                VRLLog("Possible conflict, not copying over local change :: %s", file->description());
            } else if (keepUnrecordedLocalEdit(file, localPath)) {
                // Copied beside the target and renamed over it, so a failed copy leaves no half file.
                const VRLResult<void> copy =
                    VRLObservedFolder::current().copyFile(otherPath, localPath, true);
                copied = copy.ok();
                if (!copied)
                    VRLLog("Error copying '%s' to '%s' :: %s", other->remotePath(), file->remotePath(),
                           copy.error());
            }
            if (copied) {
                file->setFileStatusDown(VRLFileStatusDownPendingFSConfirmation);
                file->setPendingGCID(gcid);
                file->setPendingFileSize(size);
                file->setDownloadHostID(static_cast<qint16>(entry["hostId"].toInt(0)));
                addRecentAndNotifyModified(collaborators, file->localFileURL());
                return;
            }
        }
    }

    file->setPendingFileSize(size);
    file->setPendingGCID(gcid.size() == VRLGCIDUtils::kGCIDLength ? gcid : QByteArray());
    file->setDownloadHostID(static_cast<qint16>(entry["hostId"].toInt(0)));
    file->setFileStatusDown(VRLFileStatusDownPendingDownload);
}

// The service deleted the folder and made it again before this agent caught up: its removal here
// waits for a confirmation that must not come, since the folder is wanted again. Left at "deleted",
// the record would wait for good, and its next examination would drop it while the service has it.
void VRLDataModel::restoreFolderMadeAgain(VRLFile* folder) {
    VRLLog("Folder '%s' was made again on the service after its delete: keeping it", folder->remotePath());
    folder->setFileStatusDown(VRLFileStatusDownNormal);
    const QString directory = folder->localFilePath();
    if (directory.isEmpty()) return;
    if (VRLResult<void> made = VRLObservedFolder::current().makeFolder(directory); !made)
        VRLLog("Error creating folder '%s' :: %s", directory, made.error());
}

bool VRLDataModel::handleDeleteFromServer(VRLFile* file) {
    const SyncCollaborators collaborators = syncCollaborators();
    const QUrl location = file->localFileURL();
    const QString localPath = file->localFilePath();
    if (!file->isFolder()) {
        if (file->isUploadingOrPendingUpdate()) {
            VRLLog("CONFLICT ::: Not deleting file because of it's statusUp :: %s", file->description());
            return false;
        }
        if (file->isDownloadingOrPendingDownload()) {
            if (collaborators.cancelDownload && collaborators.cancelDownload(file->remotePath()))
                VRLLog("Cancelled download for '%s' because of delete", file->remotePath());
            else
                VRLLog("Could not find download to cancel for '%s' although statusDown is %d",
                       file->remotePath(), file->fileStatusDown());
        }
        // An edit the scan has not reported yet is kept under a conflict name, not deleted with the
        // service's copy; so is one made right after a placing (20) that the scan has not seen.
        if (!localPath.isEmpty()) keepUnrecordedLocalEdit(file, localPath);
    }

    const VRLResult<VRLObservedFolder::Item> item =
        localPath.isEmpty() ? VRLObservedFolder::Item{} : VRLObservedFolder::current().inspect(localPath);
    if (!item) {
        // A link in the way (logged as a conflict) or an unreadable folder: nothing is touched now;
        // the pending-downloads pass tries again while the record waits in 21.
        VRLLog("Not deleting '%s' for now :: %s", file->remotePath(), item.error());
        file->markDeletionPendingFSConfirmation();
        return false;
    }
    if (item->kind == VRLObservedFolder::Item::Missing) {
        // Gone from the disk already (deleted here too, or its folder was): there is nothing to
        // remove, so no scan would ever see a removal to confirm. The record goes now, or it
        // would wait for good and stand for the old content when a new item is made there.
        VRLLog("DEL :: Deleting object for '%s' (deleted on the service and already gone from the disk)",
               file->remotePath());
        file->managedObjectContext().deleteFile(file);
        return true;
    }
    if (file->isFolder()) {
        if (item->kind == VRLObservedFolder::Item::Folder)
            return handleFolderDeleteFromServer(file, localPath);
    } else if (item->kind == VRLObservedFolder::Item::File) {
        // Marked even when the item could not go: the pending-downloads pass tries again.
        if (disposeOfItemDeletedOnServer(localPath) && collaborators.notifyFileDeleted)
            VRLQueue::main().async(
                [location, notify = collaborators.notifyFileDeleted] { notify(location); });
        file->markDeletionPendingFSConfirmation();
        return true;
    }
    // Another kind of item stands where the service had this one: it is the user's and goes up as new.
    VRLLog("Keeping '%s' although the service deleted it: another kind of item is there now; it is sent "
           "again as new",
           localPath);
    const QString parent = localPath.left(localPath.lastIndexOf(QLatin1Char('/')));
    file->managedObjectContext().deleteFile(file);
    if (VRLAppDelegateInterface* delegate = VRLAppDelegateInterface::shared())
        delegate->watchChangesInPath(parent);
    return true;
}
