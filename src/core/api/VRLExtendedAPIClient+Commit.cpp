// VRLExtendedAPIClient+Commit.cpp
//
// Commit actions: every record waiting to be sent as new, updated or deleted becomes one action of
// a single gzip-compressed JSON commit with the stored list hash; the service's results are then
// applied to the records and the local files (pending states cleared, accepted deletes carried
// out, uploads started, conflicting files renamed, reported errors repaired).
// Thread: `commitPendingActions` any thread; the batch is built and the results applied on the data
// model's saving queue; the answer handler and the retries run on the main thread.
#include "api/VRLExtendedAPIClient.h"

#include "auth/VRLAnswerDecoding.h"
#include "auth/VRLServiceEndpoints.h"
#include "datamodel/VRLDataModel.h"
#include "datamodel/VRLObservedFolder.h"
#include "gcid/VRLGCIDUtils.h"
#include "gcid/VRLNoFollowFile.h"
#include "platform/VRLAppDelegateInterface.h"
#include "platform/VRLLog.h"
#include "platform/VRLQueue.h"
#include "settings/VRLSettingsFactory.h"
#include "json/VRLJSONWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kUnknownListHash = 10501;
constexpr qint64 kGCIDMismatch = 10603;
constexpr qint64 kSizeMismatch = 10728;
constexpr qint64 kFolderNotEmpty = 10741;
// A first commit of a large folder holds every file: the log keeps the start of it.
constexpr qsizetype kLoggedTextLimit = 4096;

QString loggedText(const QByteArray& text) {
    if (text.size() <= kLoggedTextLimit) return QString::fromUtf8(text);
    return QString::fromUtf8(text.left(kLoggedTextLimit)) +
           QStringLiteral("… (%1 bytes in all)").arg(text.size());
}

// Re-reads the content identity of the record's local file: the service refused what was sent.
void recomputeContentIdentity(VRLFile* file) {
    // Never through a link: the identity sent is that of the file the upload would send.
    const VRLNoFollowFile::Content content = VRLNoFollowFile::readRegularFileBelow(
        VRLSettingsFactory::sharedInstance().observedPath(), file->remotePath(), file->localFilePath());
    file->setCidList(content.cidList);
    file->setGcid(VRLGCIDUtils::gcidFromCIDList(content.cidList));
    if (!content.size)
        VRLLog("Error getting file size for url '%s' :: %s", file->localFileURL(), content.error);
    else
        file->setFileSize(*content.size);
}

// An accepted delete found an item at the path again: the user made it after the delete was
// sent. The service no longer holds anything there, so the item goes up as new content.
void keepRecreatedItem(VRLFile* file, const QString& path) {
    const QFileInfo info(path);
    VRLLog("Keeping '%s': it was created again after its deletion was sent", file->remotePath());
    file->setIsFolder(info.isDir());
    file->setOldGCID(QByteArray());
    if (info.isDir()) {
        file->setGcid(VRLGCIDUtils::nilGCID());
        file->setCidList(QByteArray());
        file->setFileSize(0);
        // Its contents need records of their own.
        if (VRLAppDelegateInterface* delegate = VRLAppDelegateInterface::shared())
            delegate->watchChangesInPath(path);
    } else {
        recomputeContentIdentity(file);
        file->setModificationTime(vrlContentModificationDate(path));
    }
    file->setFileStatusDown(VRLFileStatusDownNormal);
    file->setFileStatusUp(VRLFileStatusUpPendingUpdateNew);
}

bool itemExists(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && (info.exists() || info.isSymLink());
}

void handleAcceptedAction(VRLFile* file, const QString& path, const VRLExtendedAPIClient::SentAction* sent) {
    const int sentStatus = sent ? sent->statusUp : file->fileStatusUp();
    if (sentStatus == VRLFileStatusUpPendingDelete) {
        const QString local = file->localFilePath();
        // Anything there now came after the delete was sent (a record still pending delete has
        // no item: the comparison that marked it found none), or is a link that is not ours.
        if (itemExists(local) && !QFileInfo(local).isSymLink()) {
            keepRecreatedItem(file, local);
        } else if (file->isDownloadingOrPendingDownload()) {
            // Content for the path arrived from the service meanwhile: let it come.
            file->setFileStatusUp(VRLFileStatusUpNormal);
        } else {
            VRLLog("DEL :: Deleting object for '%s' (ok from commit and not found on fs)", path);
            file->managedObjectContext().deleteFile(file);
        }
        return;
    }
    if (sentStatus != VRLFileStatusUpPendingUpdate && sentStatus != VRLFileStatusUpPendingUpdateNew) return;
    const int status = file->fileStatusUp();
    if (status != VRLFileStatusUpPendingUpdate && status != VRLFileStatusUpPendingUpdateNew) return;
    if (sent && !file->isFolder() && !VRLGCIDUtils::gcidIsEqualToGCID(file->gcid(), sent->gcid)) {
        // Changed again while the commit travelled: the service holds what was sent, the newer
        // content still has to go up as an update of it.
        file->setOldGCID(sent->gcid);
        file->setFileStatusUp(VRLFileStatusUpPendingUpdate);
        return;
    }
    file->setFileStatusUp(VRLFileStatusUpNormal);
}

void handleConflict(VRLFile* file, const QString& path) {
    VRLLog("CONFLICT :: Received 10602 for file '%s'", path);
    const int status = file ? file->fileStatusUp() : -1;
    if (status == VRLFileStatusUpPendingDelete) {
        file->setFileStatusUp(VRLFileStatusUpNormal);
        VRLLog("Conflicted delete, setting DB to normal");
    } else if (status == VRLFileStatusUpPendingUpdate || status == VRLFileStatusUpPendingUpdateNew) {
        file->setFileStatusUp(VRLFileStatusUpNormal);
        const QUrl oldURL = file->localFileURL();
        const QUrl newURL = VRLExtendedAPIClient::newURLForConflictedFile(oldURL);
        if (VRLResult<void> moved = VRLObservedFolder::current().moveAside(
                QDir::cleanPath(oldURL.toLocalFile()), newURL.toLocalFile()))
            VRLLog("Successfully moved conflicted file '%s' to '%s'", oldURL, newURL);
        else
            VRLLog("Error moving conflicted '%s' to '%s' :: %s", oldURL, newURL, moved.error());
    } else {
        VRLLog("CONFLICT :: not handling file %s", file ? file->description() : QStringLiteral("(null)"));
    }
}

void handleError(VRLFile* file, const QString& path, const VRLJSONValue& result) {
    const qint64 number = result["errorNumber"].toInt64();
    VRLLog("Error for ActionID '%s', file '%s' (%s)", result["actionId"].toString(), path,
           QString::number(number));
    if (!file) return;
    if (number == kGCIDMismatch || number == kSizeMismatch) {
        recomputeContentIdentity(file);
    } else if (number == kFolderNotEmpty) {
        if (!file->isFolder()) {
            VRLLog("Received DIRNOTEMPTY for file but it's marked as file : %s", file->remotePath());
            return;
        }
        VRLLog("Recreating local folder");
        const QString local = file->localFilePath();
        if (VRLResult<void> made = VRLObservedFolder::current().makeFolder(local))
            VRLLog("Recreated local folder %s", local);
        else
            VRLLog("Error recreating local folder '%s' :: %s", local, made.error());
    }
}

} // namespace

VRLDataModel& VRLExtendedAPIClient::dataModel() const {
    return m_dataModel ? *m_dataModel : VRLDataModel::sharedInstance();
}

QVariantMap VRLExtendedAPIClient::dictionaryForUpdatingFileChanges(VRLFile* file, int statusUp) {
    VRLLog("Preparing update dictionary (status %d) for file %s", statusUp, file->remotePath());
    QVariantMap action;
    switch (statusUp) {
    case VRLFileStatusUpPendingUpdate:
        action.insert(QStringLiteral("type"), QStringLiteral("update"));
        break;
    case VRLFileStatusUpPendingUpdateNew:
        action.insert(QStringLiteral("type"), QStringLiteral("new"));
        break;
    case VRLFileStatusUpPendingDelete:
        action.insert(QStringLiteral("type"), QStringLiteral("delete"));
        break;
    default:
        VRLLog("PROBLEM :: status %d does not make sense !", statusUp);
        break;
    }
    action.insert(QStringLiteral("fullPath"), file->remotePath());
    action.insert(QStringLiteral("isFolder"), file->isFolder());
    action.insert(QStringLiteral("fileSize"), quint64(std::max<qint64>(0, file->fileSize())));
    const QString nilGCID = VRLGCIDUtils::nilGCIDString();
    if (file->isFolder()) {
        action.insert(QStringLiteral("gcid"), nilGCID);
        action.insert(QStringLiteral("oldGcid"), nilGCID);
        return action;
    }
    action.insert(QStringLiteral("gcid"), VRLGCIDUtils::stringWithGCID(file->gcid()));
    if (statusUp == VRLFileStatusUpPendingUpdateNew)
        action.insert(QStringLiteral("oldGcid"), QString(QLatin1String("")));
    else if (statusUp == VRLFileStatusUpPendingDelete)
        action.insert(QStringLiteral("oldGcid"), VRLGCIDUtils::stringWithGCID(file->gcid()));
    else
        action.insert(QStringLiteral("oldGcid"), VRLGCIDUtils::stringWithGCID(file->oldGCID()));
    if (statusUp != VRLFileStatusUpPendingDelete)
        action.insert(QStringLiteral("cidList"), VRLGCIDUtils::stringArrayWithCIDList(file->cidList()));
    return action;
}

void VRLExtendedAPIClient::commitPendingActions() {
    if (serviceIsWaiting(ServiceWork::Commit)) {
        // Sent once the service answers a list again.
        m_flags->scheduleCommit(true);
        return;
    }
    if (!m_flags->beginCommit(!VRLSettingsFactory::sharedInstance().latestHash().isEmpty())) return;

    std::weak_ptr<VRLExtendedAPIClient*> weak = m_self;
    dataModel().handlePendingActions([weak](const std::vector<VRLFile*>& newFiles,
                                            const std::vector<VRLFile*>& updatedFiles,
                                            const std::vector<VRLFile*>& deletedFiles) {
        auto self = weak.lock();
        if (!self) return;
        VRLExtendedAPIClient& client = **self;
        const QStringList uploading = client.currentlyUploadingFilePaths();
        QVariantList actions;
        SentActions sent;
        int waiting = 0;
        const auto add = [&](VRLFile* file, int statusUp) {
            // An action the service keeps refusing goes again when its back-off has passed.
            if (client.m_itemBackoff.isWaiting(file->remotePath())) {
                ++waiting;
                return;
            }
            actions.append(dictionaryForUpdatingFileChanges(file, statusUp));
            sent.insert(file->remotePath(),
                        SentAction{statusUp, file->isFolder() ? QByteArray() : file->gcid()});
        };
        // A file whose bytes are still going up would only be asked for again.
        for (VRLFile* file : newFiles)
            if (!uploading.contains(file->remotePath())) add(file, VRLFileStatusUpPendingUpdateNew);
        for (VRLFile* file : updatedFiles)
            if (!uploading.contains(file->remotePath())) add(file, VRLFileStatusUpPendingUpdate);
        for (VRLFile* file : deletedFiles)
            add(file, VRLFileStatusUpPendingDelete);
        if (waiting > 0)
            VRLQueue::main().async([weak] {
                if (auto self = weak.lock()) (*self)->scheduleRetry();
            });
        if (actions.isEmpty()) {
            if (waiting > 0)
                VRLLog("NO PENDING ACTIONS but the %d waiting for their retry", waiting);
            else
                VRLLog("NO PENDING ACTIONS");
            client.setIsPerformingOperation(false);
            return;
        }

        const QVariantMap body{{QStringLiteral("actions"), actions},
                               {QStringLiteral("hash"), VRLSettingsFactory::sharedInstance().latestHash()}};
        VRLResult<QByteArray> json = VRLJSONWriter::write(QVariant(body));
        if (!json.ok()) {
            VRLLog("Error serializing to JSON %s :: %s", QStringLiteral("(%1 actions)").arg(actions.size()),
                   json.error());
            client.setIsPerformingOperation(false);
            return;
        }
        VRLLog("sending json :: %s", loggedText(*json));
        VRLHTTPRequestPtr request = VRLHTTPRequest::requestWithURL(
            VRLServiceEndpoints::operationURL(VRLServiceEndpoints::apiBaseURL(), vrlAPIOpCommitActions));
        request->setShouldCompressRequestBody(true);
        request->appendPostData(*json);
        VRLHTTPRequest* raw = request.get(); // the handler belongs to the request: it outlives it
        client.m_authorizer.addAuthenticatedRequest(
            request, client.m_mainOperationsQueue,
            [weak, raw, sent] {
                if (auto self = weak.lock()) (*self)->commitAnswerDidArrive(raw->responseData(), sent);
            },
            [weak](const VRLError& error) {
                VRLLog("Error committing actions: %s", error);
                if (auto self = weak.lock()) {
                    (*self)->serviceDidFail(ServiceWork::Commit,
                                            QStringLiteral("the commit failed: %1").arg(error.toString()));
                    (*self)->setIsPerformingOperation(false);
                }
            });
    });
}

void VRLExtendedAPIClient::commitAnswerDidArrive(const QByteArray& body, const SentActions& sent) {
    VRLLog("-------------response: %s", loggedText(body));
    VRLResult<VRLJSONValue> answer = vrlDecodeAnswer(body);
    if (!answer.ok()) {
        VRLLog("Error parsing json: %s", answer.error());
        serviceDidFail(
            ServiceWork::Commit,
            QStringLiteral("the commit answer could not be read: %1").arg(answer.error().toString()));
        setIsPerformingOperation(false);
        return;
    }
    const VRLAPIStatus status = statusFromDictionary(*answer);
    if (status == VRLAPIStatusError && (*answer)["errorNumber"].toInt64() != kUnknownListHash)
        // The whole commit refused: sent again once the back-off has passed, not at once.
        serviceDidFail(ServiceWork::Commit, QStringLiteral("the service refused the commit (error %1)")
                                                .arg((*answer)["errorNumber"].toInt64()));
    else
        serviceDidAnswer(ServiceWork::Commit);
    // Idle before the answer is examined: the next list fetch or folder pass may start at once.
    setIsPerformingOperation(false);
    switch (status) {
    case VRLAPIStatusError:
        if ((*answer)["errorNumber"].toInt64() == kUnknownListHash) {
            // A list asked for with the same hash would be refused too, and the commit after it,
            // without end: the whole list is asked for instead, which gives a hash it knows.
            VRLLog("The service does not know the list hash %s: asking for the whole list",
                   VRLSettingsFactory::sharedInstance().latestHash());
            VRLSettingsFactory::sharedInstance().setLatestHash(QString());
            updateFileList();
        }
        return;
    case VRLAPIStatusOK: {
        const QString hash = (*answer)["hash"].toString();
        // The hash the commit was sent with comes back when the service holds changes this agent
        // has not listed yet, and the next list then returns this commit's own changes too. Asked
        // for now, that echo arrives before the user has had time to act on them here.
        bool accepted = false;
        for (const VRLJSONValue& result : (*answer)["actions"])
            accepted = accepted || statusFromDictionary(result) == VRLAPIStatusOK;
        const bool behind =
            accepted && !hash.isEmpty() && hash == VRLSettingsFactory::sharedInstance().latestHash();
        handleResultsForActions((*answer)["actions"], hash, sent);
        if (behind) {
            VRLLog("The service has changes not listed here yet: asking for the list now");
            updateFileList();
        }
        return;
    }
    default:
        return;
    }
}

void VRLExtendedAPIClient::handleResultsForActions(const VRLJSONValue& results, const QString& hash,
                                                   const SentActions& sent) {
    std::weak_ptr<VRLExtendedAPIClient*> weak = m_self;
    dataModel().saveDataWithBlock(
        [weak, results, sent](VRLContext& context) {
            for (const VRLJSONValue& result : results) {
                const QString path = result["fullPath"].toString();
                VRLFile* file = path.isEmpty() ? nullptr : VRLFile::fileWithPath(path, context, false);
                if (file && file->isDeleted()) file = nullptr;
                const auto found = sent.constFind(path);
                const SentAction* action = found == sent.constEnd() ? nullptr : &*found;
                auto self = weak.lock();
                switch (statusFromDictionary(result)) {
                case VRLAPIStatusOK:
                    if (self) {
                        (*self)->m_itemBackoff.succeeded(path);
                        (*self)->takeUploaded(path);
                    }
                    if (!file)
                        VRLLog("File not in DM for path '%s'", path);
                    else
                        handleAcceptedAction(file, path, action);
                    break;
                case VRLAPIStatusUploadNeeded:
                    if (!self || !file || file->isFolder()) break;
                    if ((*self)->takeUploaded(path)) {
                        // Its bytes went up and the service still lacks them (the file changes
                        // while it goes up, or the service loses it): not sent again at once.
                        (*self)->m_itemBackoff.failed(
                            path, QStringLiteral("the service still needs the content after its upload"));
                        break;
                    }
                    (*self)->uploadFile(file->remotePath(), file->localFilePath(), file->objectID(), file->gcid());
                    break;
                case VRLAPIStatusOldGCIDMismatch:
                    handleConflict(file, path);
                    handleError(file, path, result);
                    break;
                case VRLAPIStatusError:
                    // Sent again with the next commits only once its back-off has passed.
                    if (self)
                        (*self)->m_itemBackoff.failed(path,
                                                      QStringLiteral("the service refused it (error %1)")
                                                          .arg(result["errorNumber"].toInt64()));
                    handleError(file, path, result);
                    break;
                default:
                    break;
                }
            }
        },
        // Not run when the save is abandoned at log-out: the hash then belongs to nobody.
        [weak, hash](bool committed) {
            // Actions refused meanwhile come back when their back-off ends.
            if (auto self = weak.lock()) (*self)->scheduleRetry();
            // Results the store could not keep leave the records as they were sent: the hash of the
            // revision they made would pass over what the records do not say yet.
            if (committed)
                VRLSettingsFactory::sharedInstance().setLatestHash(hash);
            else
                VRLLog("The results of the commit were not saved; the list hash stays %s",
                       VRLSettingsFactory::sharedInstance().latestHash());
        });
}

QUrl VRLExtendedAPIClient::newURLForConflictedFile(const QUrl& fileURL) {
    QString path = fileURL.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return QUrl::fromLocalFile(VRLDataModel::conflictPathForFile(path));
}
