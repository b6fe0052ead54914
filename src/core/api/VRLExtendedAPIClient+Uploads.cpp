// VRLExtendedAPIClient+Uploads.cpp
//
// File uploads: the bytes of a local file the service asked for during a commit go up as a signed
// multipart form, tagged with the record's path and identifier so that the queue can be searched;
// one upload per record at a time. The bytes are read through a descriptor opened without
// following links and checked to be the version of the file that was hashed for the commit.
// An upload changes no record: when the queue has drained, the commit is sent again and the
// service, now holding the content, accepts it.
// Thread: `uploadFile` and the searches from any thread; request handlers and the drained-queue
// call on the main thread.
#include "api/VRLExtendedAPIClient.h"

#include "auth/VRLServiceEndpoints.h"
#include "datamodel/VRLDataModel.h"
#include "gcid/VRLGCIDUtils.h"
#include "gcid/VRLHashedFileRegistry.h"
#include "gcid/VRLNoFollowFile.h"
#include "platform/VRLAppDelegateInterface.h"
#include "platform/VRLLog.h"
#include "platform/VRLQueue.h"
#include "settings/VRLSettingsFactory.h"
#include "transport/VRLFormDataRequest.h"
#include "transport/VRLHTTPRequestError.h"

#include <QFileInfo>

#include <unistd.h>
#include <utility>

namespace {
const QString kObjectIDKey = QStringLiteral("objectID");
const QString kRemotePathKey = QStringLiteral("remotePath");

// Opens the file for its upload when the body is built: the regular file at `remotePath` below
// the observed folder, reached without following a link, and still the version that was hashed.
VRLOpenedFile::Opener openerForHashedFile(const QString& root, const QString& remotePath,
                                          const VRLNoFollowFile::Identity& hashed, const QString& localPath) {
    return [root, remotePath, hashed, localPath]() -> VRLResult<std::shared_ptr<VRLOpenedFile>> {
        VRLNoFollowFile::Identity seen;
        QString error;
        const int fd = VRLNoFollowFile::openRegularFileBelow(root, remotePath, &seen, &error);
        if (fd >= 0 && seen != hashed) {
            ::close(fd);
            error = QStringLiteral("it is not the file that was hashed any more");
        } else if (fd >= 0) {
            return std::make_shared<VRLOpenedFile>(fd, seen.size, localPath);
        }
        return VRLHTTPRequestErrors::make(VRLHTTPRequestErrorCode::FileManagement,
                                          QStringLiteral("Not sending '%1': %2").arg(localPath, error));
    };
}
} // namespace

void VRLExtendedAPIClient::uploadFile(const QString& remotePath) {
    QString localPath;
    qint64 objectID = 0;
    QByteArray gcid;
    dataModel().syncReadDataWithBlock([&](VRLContext& context) {
        VRLFile* file = VRLFile::fileWithPath(remotePath, context, false);
        if (file && !file->isDeleted()) {
            localPath = file->localFilePath();
            objectID = file->objectID();
            gcid = file->gcid();
        } else {
            VRLLog("Not uploading file missing from DM '%s'", remotePath);
        }
    });
    uploadFile(remotePath, localPath, objectID, gcid);
}

void VRLExtendedAPIClient::uploadFile(const QString& remotePath, const QString& localPath, qint64 objectID,
                                      const QByteArray& gcid) {
    if (localPath.isEmpty()) {
        VRLLog("Nots starting upload for file '%s'", remotePath);
        return;
    }
    if (isUploadingFile(objectID)) return;

    const QString root = VRLSettingsFactory::sharedInstance().observedPath();
    std::optional<VRLNoFollowFile::Identity> hashed =
        VRLHashedFileRegistry::shared().identityFor(root + remotePath, gcid);
    if (!hashed) {
        // Hashed before this run, or long ago: hashed again, the same way, to know which version
        // of the file has the announced content.
        const VRLNoFollowFile::Content content =
            VRLNoFollowFile::readRegularFileBelow(root, remotePath, localPath);
        if (content.identity && VRLGCIDUtils::gcidFromCIDList(content.cidList) == gcid) {
            hashed = content.identity;
        } else {
            VRLLog(
                "Not uploading '%s': it is not the content its commit announced (%s); the next look at its "
                "folder decides",
                localPath,
                content.identity ? QStringLiteral("it changed since it was hashed") : content.error);
            // Like a failed upload: its action waits out its back-off, then the commit asks
            // again; a change of the file meanwhile sends its new content instead.
            m_itemBackoff.failed(remotePath,
                                 QStringLiteral("not sent: %1")
                                     .arg(content.identity ? QStringLiteral("it changed since it was hashed")
                                                           : content.error));
            scheduleRetry();
            return;
        }
    }

    VRLLog("Preparing to upload file: %s", localPath);
    VRLFormDataRequestPtr request = VRLFormDataRequest::requestWithURL(
        VRLServiceEndpoints::operationURL(VRLServiceEndpoints::uploadBaseURL(), vrlAPIOpOptimizedUpload));
    request->addOpenedFile(openerForHashedFile(root, remotePath, *hashed, localPath),
                           QFileInfo(localPath).fileName(), QStringLiteral("application/octet-stream"),
                           QStringLiteral("file"));
    request->setUserInfo({{kRemotePathKey, remotePath}, {kObjectIDKey, objectID}});
    m_authorizer.addAuthenticatedRequest(
        request, m_uploadQueue,
        [weak = std::weak_ptr<VRLExtendedAPIClient*>(m_self), localPath, remotePath] {
            VRLLog("Upload successful for %s", localPath);
            if (auto self = weak.lock()) (*self)->markUploaded(remotePath);
            if (VRLAppDelegateInterface* delegate = VRLAppDelegateInterface::shared())
                delegate->addRecentURL(QUrl::fromLocalFile(localPath));
        },
        [weak = std::weak_ptr<VRLExtendedAPIClient*>(m_self), localPath, remotePath](const VRLError& error) {
            VRLLog("Upload failed for %s :: %s", localPath, error);
            // Its action waits out its back-off; the others are committed when the queue drains.
            if (auto self = weak.lock())
                (*self)->m_itemBackoff.failed(remotePath,
                                              QStringLiteral("the upload failed: %1").arg(error.toString()));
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
    // A file that could not be sent waits out its back-off: the commit leaves its action out.
    commitPendingActions();
}
