// VRLDataModel+Downloads.cpp
//
// Pending downloads: hands records waiting for content (statusDown 1) to the API client in batches
// of at most 100, one transfer per GCID, verifies every finished transfer against the GCID it was
// meant to have before anything is placed, serves every record waiting for the same content, keeps
// finished content aside while a local change is in the way, and repairs interrupted work.
// Thread: repairs and placing in write tasks on the saving queue, batches in read tasks on the
// reading queue, transfer start checks and handlers on the main thread.
#include "datamodel/VRLDataModel.h"

#include "datamodel/VRLObservedFolder.h"
#include "gcid/VRLGCIDUtils.h"
#include "platform/VRLAppDelegateInterface.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"
#include "transport/VRLHTTPRequestError.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr double kPendingMessageDelaySeconds = 2.0;

void notifyPlaced(const VRLDataModel::SyncCollaborators& collaborators, const QUrl& location) {
    VRLQueue::main().async([location, notify = collaborators.notifyFileModified] {
        if (VRLAppDelegateInterface* delegate = VRLAppDelegateInterface::shared())
            delegate->addRecentURL(location);
        if (notify) notify(location);
    });
}

// Writes the content of an empty file where a finished transfer would leave it: empty content is
// never fetched from the service.
bool writeEmptyCompletedFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.close();
    return true;
}

bool isCancellation(const VRLError& error) {
    return error.domain == VRLHTTPRequestErrorDomain &&
           error.code == int(VRLHTTPRequestErrorCode::RequestCancelled);
}

// The host did not answer at all (not an answer that was wrong).
bool isConnectionFailure(const VRLError& error) {
    return error.domain == VRLHTTPRequestErrorDomain &&
           (error.code == int(VRLHTTPRequestErrorCode::ConnectionFailure) ||
            error.code == int(VRLHTTPRequestErrorCode::RequestTimedOut));
}

} // namespace

void VRLDataModel::setSyncCollaborators(SyncCollaborators collaborators) {
    QMutexLocker locker(&m_syncLock);
    m_syncCollaborators = std::move(collaborators);
}

VRLDataModel::SyncCollaborators VRLDataModel::syncCollaborators() const {
    QMutexLocker locker(&m_syncLock);
    return m_syncCollaborators;
}

void VRLDataModel::resetPendingDownloads() {
    std::weak_ptr<VRLDataModel*> weak = m_syncSelf;
    saveDataWithBlock(
        [](VRLContext& context) {
            for (VRLFile* file : VRLFile::filesWithStatusDown(VRLFileStatusDownDownloading, context, false))
                if (!file->isDeleted() && !file->pendingGCID().isNull())
                    file->setFileStatusDown(VRLFileStatusDownPendingDownload);
            // Before any transfer starts: what a quit or a full disk left for content nobody
            // waits for any more goes; the rest is resumed or placed.
            removeStaleTransferFiles(context);
        },
        [weak](bool) {
            if (auto self = weak.lock()) (*self)->handlePendingDownloads();
        });
}

void VRLDataModel::handlePendingDownloads() {
    std::weak_ptr<VRLDataModel*> weak = m_syncSelf;
    saveDataWithBlock(
        [this](VRLContext& context) {
            const SyncCollaborators collaborators = syncCollaborators();
            for (VRLFile* file : VRLFile::filesWithStatusDown(VRLFileStatusDownDeletedPendingFSConfirmation,
                                                              context, false)) {
                const QString path = file->localFilePath();
                if (path.isEmpty()) continue;
                const VRLObservedFolder observed = VRLObservedFolder::current();
                const VRLResult<VRLObservedFolder::Item> item = observed.inspect(path);
                // Gone already, or out of reach behind a link (logged as a conflict): nothing to do now.
                if (!item || item->kind == VRLObservedFolder::Item::Missing) continue;
                bool removed = false;
                if (item->kind == VRLObservedFolder::Item::Folder) {
                    if (!file->isFolder()) continue; // another kind of item came: the scan's to see
                    // Only what the service had and the disk holds unchanged goes; the rest stays.
                    removed = handleFolderDeleteFromServer(file, path);
                } else {
                    keepUnrecordedLocalEdit(file, path);
                    const VRLResult<VRLObservedFolder::Item> left = observed.inspect(path);
                    if (!left || left->kind != VRLObservedFolder::Item::File) continue;
                    removed = disposeOfItemDeletedOnServer(path);
                }
                if (!removed) continue;
                const QUrl location = file->localFileURL();
                if (collaborators.notifyFileDeleted)
                    VRLQueue::main().async(
                        [location, notify = collaborators.notifyFileDeleted] { notify(location); });
            }
            for (VRLFile* file : VRLFile::filesWithStatusDown(VRLFileStatusDownFinishedDownloadButNotCopied,
                                                              context, false)) {
                // Placing it failed lately (a full disk): tried again when its back-off ends.
                if (isDownloadWaiting(file->remotePath(), QUrl())) {
                    scheduleDownloadRetry();
                    continue;
                }
                const QString completed = file->tempCompletedFilePath();
                if (!completed.isEmpty() && !QFileInfo::exists(completed) &&
                    file->pendingGCID() == VRLGCIDUtils::nilGCID())
                    writeEmptyCompletedFile(completed);
                if (!completed.isEmpty() && QFileInfo::exists(completed)) {
                    copyDownloadedFile(file, completed);
                    continue;
                }
                VRLLog("File is marked VRLFileStatusDownFinishedDownloadButNotCopied but temp file doesn't "
                       "exist :: %s",
                       file->description());
                if (!file->pendingGCID().isNull()) {
                    VRLLog("Setting file as pending download :: '%s'", file->remotePath());
                    file->setFileStatusDown(VRLFileStatusDownPendingDownload);
                }
            }
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self) return;
            VRLDataModel* model = *self;
            model->asyncReadDataWithBlock([model](VRLContext& context) {
                const SyncCollaborators collaborators = model->syncCollaborators();
                int started = 0;
                bool waiting = false;
                for (VRLFile* file :
                     VRLFile::filesWithStatusDown(VRLFileStatusDownPendingDownload, context, true)) {
                    if (file->isDeleted()) continue;
                    // Failed lately: asked for again by the wake-up at the end of its back-off.
                    if (model->isDownloadWaiting(file->remotePath(), file->downloadURL())) {
                        waiting = true;
                        continue;
                    }
                    if (collaborators.currentlyDownloadingGCID &&
                        collaborators.currentlyDownloadingGCID(file->pendingGCID())) {
                        VRLLog("Not starting download for file because the same GCID is already being "
                               "downloaded :: %s",
                               file->description());
                        continue;
                    }
                    if (model->downloadFile(file)) ++started;
                }
                if (waiting) model->scheduleDownloadRetry();
                if (started == 0 && collaborators.displayPendingMessage)
                    model->backgroundReadingQueue().after(kPendingMessageDelaySeconds,
                                                          collaborators.displayPendingMessage);
            });
        });
}

void VRLDataModel::downloadFile(const QString& remotePath) {
    asyncReadDataWithBlock([this, remotePath](VRLContext& context) {
        VRLFile* file = VRLFile::fileWithPath(remotePath, context, false);
        if (file && !file->isDeleted())
            downloadFile(file);
        else
            VRLLog("Not starting download for file with path '%s'", remotePath);
    });
}

bool VRLDataModel::downloadFile(VRLFile* file) {
    const QString completed = file->tempCompletedFilePath();
    if (completed.isEmpty()) {
        VRLLog("IMPORTANT :: Not downloading file because there's no tempCompletedFileURL :: %s",
               file->description());
        return false;
    }
    std::weak_ptr<VRLDataModel*> weak = m_syncSelf;
    const QString remotePath = file->remotePath();
    if (file->pendingGCID() == VRLGCIDUtils::nilGCID()) {
        // Empty content: nothing to fetch, placed like a finished transfer.
        if (!writeEmptyCompletedFile(completed)) {
            VRLLog("Error crearting empty file at '%s' :: %s", completed, QStringLiteral("cannot write"));
            return false;
        }
        saveDataWithBlock([this, remotePath, completed](VRLContext& context) {
            VRLFile* record = VRLFile::fileWithPath(remotePath, context, false);
            if (record && !record->isDeleted() &&
                record->fileStatusDown() == VRLFileStatusDownPendingDownload)
                copyDownloadedFile(record, completed);
        });
        return true;
    }
    const SyncCollaborators collaborators = syncCollaborators();
    if (!collaborators.downloadFile) return false;

    DownloadRequest request;
    request.objectID = file->objectID();
    request.remotePath = remotePath;
    request.pendingGCID = file->pendingGCID();
    request.downloadURL = file->downloadURL();
    request.temporaryPath = file->tempPendingFilePath();
    request.destinationPath = completed;
    request.expectedSize = file->pendingFileSize().value_or(-1);
    request.statusDown = file->fileStatusDown();
    request.statusUp = file->fileStatusUp();
    request.description = file->description();
    request.startCheck = [weak](const QString& path, std::function<void()> cancel) {
        auto self = weak.lock();
        if (!self) return cancel();
        VRLDataModel* model = *self;
        bool proceed = false;
        model->syncReadDataWithBlock([&](VRLContext& context) {
            VRLFile* record = VRLFile::fileWithPath(path, context, false);
            if (!record || record->isDeleted())
                VRLLog("Cancelling download for file not in DM: '%s'", path);
            else if (record->fileStatusDown() == VRLFileStatusDownDeletedPendingFSConfirmation)
                VRLLog("Cancelling download for file deleted pending fs conf.: '%s'", path);
            else
                proceed = true;
        });
        if (!proceed) return cancel();
        model->saveDataWithBlock([path, cancel](VRLContext& context) {
            VRLFile* record = VRLFile::fileWithPath(path, context, false);
            if (record && !record->isDeleted() &&
                record->fileStatusDown() == VRLFileStatusDownPendingDownload) {
                record->setFileStatusDown(VRLFileStatusDownDownloading);
                return;
            }
            VRLLog("Cancelling download for file '%s'", path);
            cancel();
        });
    };

    collaborators.downloadFile(
        request,
        [weak, completed](const QString& path) {
            VRLLog("Success download handler for '%s'", path);
            auto self = weak.lock();
            if (!self) return;
            VRLDataModel* model = *self;
            model->saveDataWithBlock([model, path, completed](VRLContext& context) {
                VRLFile* record = VRLFile::fileWithPath(path, context, false);
                if (record && !record->isDeleted() &&
                    record->fileStatusDown() != VRLFileStatusDownDeletedPendingFSConfirmation)
                    model->copyDownloadedFile(record, completed);
                else
                    VRLLog("Download successful but not processing :: %s", path);
            });
        },
        [weak, url = request.downloadURL](const QString& path, const VRLError& error) {
            VRLLog("Error downloading file '%s' :: %s", path, error);
            auto self = weak.lock();
            if (!self) return;
            if (!isCancellation(error))
                // A host that could not be reached holds its other downloads too.
                (*self)->downloadDidFail(path,
                                         QStringLiteral("the download failed: %1").arg(error.toString()),
                                         isConnectionFailure(error) ? url : QUrl());
            (*self)->saveDataWithBlock([path](VRLContext& context) {
                VRLFile* record = VRLFile::fileWithPath(path, context, false);
                // Only a record still waiting for this transfer goes back to the queue: content
                // placed meanwhile (a copy, a confirmation) must not be fetched again.
                const bool waiting = record && !record->isDeleted() &&
                                     (record->fileStatusDown() == VRLFileStatusDownDownloading ||
                                      record->fileStatusDown() == VRLFileStatusDownPendingDownload);
                if (!waiting) {
                    VRLLog("Download failed but not processing :: '%s'", path);
                    return;
                }
                if (!record->pendingGCID().isNull())
                    record->setFileStatusDown(VRLFileStatusDownPendingDownload);
            });
        });
    return true;
}

void VRLDataModel::copyDownloadedFile(VRLFile* file, const QString& tempLocation) {
    const SyncCollaborators collaborators = syncCollaborators();
    const QByteArray computed = VRLGCIDUtils::gcidForPath(tempLocation);
    if (computed.isNull() || computed != file->pendingGCID()) {
        VRLLog("ERROR :: download gcid (%s) for file '%s' doesn't match pendingGCID %s",
               VRLGCIDUtils::stringWithGCID(computed), tempLocation,
               VRLGCIDUtils::stringWithGCID(file->pendingGCID()));
        QFile bad(tempLocation);
        if (!bad.remove())
            VRLLog("Error removing completed file  with bad gcid :: %s", bad.errorString());
        else
            VRLLog("Successfully removed file with bad gcid '%s'", tempLocation);
        if (!file->pendingGCID().isNull()) {
            VRLLog("Resetting statusDown for file :: %s", file->description());
            file->setFileStatusDown(VRLFileStatusDownPendingDownload);
            downloadDidFail(file->remotePath(),
                            QStringLiteral("the downloaded content does not match its GCID %1")
                                .arg(VRLGCIDUtils::stringWithGCID(file->pendingGCID())));
        } else {
            VRLLog("NOT Resetting statusDown for file (no pendingGCID) :: %s", file->description());
        }
        return;
    }

    if (const auto others = file->otherPendingFilesWithSameGCID()) {
        for (VRLFile* other : *others) {
            if (other->isUploadingOrPendingUpdate()) {
                VRLLog("Possible conflict, not copying (other) downloaded file :: '%s'",
                       other->description());
                continue;
            }
            VRLLog("Copying downloaded file to secondary file with same GCID :: '%s'", other->remotePath());
            const QString otherPath = other->localFilePath();
            if (otherPath.isEmpty() || !keepUnrecordedLocalEdit(other, otherPath)) continue;
            if (VRLResult<void> copied = VRLObservedFolder::current().copyFile(tempLocation, otherPath, true);
                !copied) {
                VRLLog("Error copying '%s' to '%s' :: %s", tempLocation, otherPath, copied.error());
                continue;
            }
            other->setFileStatusDown(VRLFileStatusDownPendingFSConfirmation);
            notifyPlaced(collaborators, other->localFileURL());
        }
    }

    if (file->isUploadingOrPendingUpdate()) {
        VRLLog("Possible conflict, not copying downloaded file :: %s", file->description());
        file->setFileStatusDown(VRLFileStatusDownFinishedDownloadButNotCopied);
        return;
    }
    const QString destination = file->localFilePath();
    const QUrl location = file->localFileURL();
    if (destination.isEmpty() || !keepUnrecordedLocalEdit(file, destination)) {
        VRLLog("IMPORTANT :: Not placing downloaded file for %s", file->description());
        file->setFileStatusDown(VRLFileStatusDownFinishedDownloadButNotCopied);
        return;
    }

    VRLLog("Successful download, trying to move file to Vorel folder :: '%s'", tempLocation);
    // Missing folders above it are made again (deleted here meanwhile); a link in the way of any of
    // them is a conflict: nothing is placed through it and the content waits in 22.
    if (VRLResult<void> placed = VRLObservedFolder::current().placeFile(tempLocation, destination, true);
        !placed) {
        if (!VRLObservedFolder::isConflict(placed.error())) // a conflict is logged once, where found
            VRLLog("IMPORTANT :: Error replacing '%s' with '%s' :: %s", destination, tempLocation,
                   placed.error());
        file->setFileStatusDown(VRLFileStatusDownFinishedDownloadButNotCopied);
        // Placed again when its back-off has passed (a full disk, a link in the way).
        downloadDidFail(file->remotePath(),
                        QStringLiteral("the content could not be placed: %1").arg(placed.error().toString()));
        return;
    }
    notifyPlaced(collaborators, location);
    file->setFileStatusDown(VRLFileStatusDownPendingFSConfirmation);
    downloadDidSucceed(file->remotePath());
}
