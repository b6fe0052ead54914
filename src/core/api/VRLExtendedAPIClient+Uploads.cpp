// VRLExtendedAPIClient+Uploads.cpp
//
// File uploads: the bytes of a local file the service asked for during a commit go up as a signed
// multipart form, tagged with the record's path and identifier so that the queue can be searched;
// one upload per record at a time. An upload changes no record: when the queue has drained, the
// commit is sent again and the service, now holding the content, accepts it.
// Thread: `uploadFile` and the searches from any thread; request handlers and the drained-queue
// call on the main thread.
#include "api/VRLExtendedAPIClient.h"

#include "auth/VRLServiceEndpoints.h"
#include "datamodel/VRLDataModel.h"
#include "platform/VRLAppDelegateInterface.h"
#include "platform/VRLLog.h"
#include "transport/VRLFormDataRequest.h"

#include <QFileInfo>

#include <utility>

namespace {
const QString kObjectIDKey = QStringLiteral("objectID");
const QString kRemotePathKey = QStringLiteral("remotePath");
} // namespace

void VRLExtendedAPIClient::uploadFile(const QString& remotePath) {
    QString localPath;
    qint64 objectID = 0;
    dataModel().syncReadDataWithBlock([&](VRLContext& context) {
        VRLFile* file = VRLFile::fileWithPath(remotePath, context, false);
        if (file && !file->isDeleted()) {
            localPath = file->localFilePath();
            objectID = file->objectID();
        } else {
            VRLLog("Not uploading file missing from DM '%s'", remotePath);
        }
    });
    uploadFile(remotePath, localPath, objectID);
}

void VRLExtendedAPIClient::uploadFile(const QString& remotePath, const QString& localPath, qint64 objectID) {
    if (localPath.isEmpty()) {
        VRLLog("Nots starting upload for file '%s'", remotePath);
        return;
    }
    if (isUploadingFile(objectID)) return;

    VRLLog("Preparing to upload file: %s", localPath);
    VRLFormDataRequestPtr request = VRLFormDataRequest::requestWithURL(
        VRLServiceEndpoints::operationURL(VRLServiceEndpoints::uploadBaseURL(), vrlAPIOpOptimizedUpload));
    request->addFile(localPath, QFileInfo(localPath).fileName(), QStringLiteral("application/octet-stream"),
                     QStringLiteral("file"));
    request->setUserInfo({{kRemotePathKey, remotePath}, {kObjectIDKey, objectID}});
    m_authorizer.addAuthenticatedRequest(
        request, m_uploadQueue,
        [localPath] {
            VRLLog("Upload successful for %s", localPath);
            if (VRLAppDelegateInterface* delegate = VRLAppDelegateInterface::shared())
                delegate->addRecentURL(QUrl::fromLocalFile(localPath));
        },
        [weak = std::weak_ptr<VRLExtendedAPIClient*>(m_self), localPath](const VRLError& error) {
            VRLLog("Upload failed for %s :: %s", localPath, error);
            if (auto self = weak.lock()) (*self)->m_uploadFailedSinceDrain = true;
        });
}

bool VRLExtendedAPIClient::isUploadingFile(qint64 objectID) const {
    for (const VRLHTTPRequestPtr& request : m_uploadQueue->operations()) {
        const QVariant tagged = request->userInfo().value(kObjectIDKey);
        if (tagged.isValid() && tagged.toLongLong() == objectID) return true;
    }
    return false;
}

QStringList VRLExtendedAPIClient::currentlyUploadingFilePaths() const {
    QStringList paths;
    for (const VRLHTTPRequestPtr& request : m_uploadQueue->operations()) {
        const QVariant path = request->userInfo().value(kRemotePathKey);
        if (path.isValid()) paths.append(path.toString());
    }
    return paths;
}

void VRLExtendedAPIClient::uploadQueueDidDrain() {
    VRLLog("--- Finished upload queue, commiting pending actions");
    // A file that cannot be sent (unreadable, refused) is asked for again by every commit: after
    // a failed upload the commit waits like a failed commit does, instead of looping at once.
    if (std::exchange(m_uploadFailedSinceDrain, false))
        retryCommitLater();
    else
        commitPendingActions();
}
