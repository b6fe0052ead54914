// VRLExtendedAPIClient+Downloads.cpp
//
// File downloads: builds each transfer from its record's values (unsigned, resumable, to the
// pending-downloads file and then the completed-downloads file), tags it with the record, lets the
// data model check the record when the transfer starts, searches and cancels queued transfers, and
// asks for the next batch when the queue has drained; hands all this to the data model.
// Thread: `downloadFile` and the searches from any thread (the data model's queues); request
// callbacks and the drained-queue call on the main thread.
#include "api/VRLExtendedAPIClient.h"

#include "datamodel/VRLDataModel.h"
#include "notifications/VRLUserNotifications.h"
#include "platform/VRLLog.h"
#include "platform/VRLQueue.h"

namespace {
constexpr double kNextBatchDelaySeconds = 2.0;
const QString kObjectIDKey = QStringLiteral("objectID");
const QString kRemotePathKey = QStringLiteral("remotePath");
const QString kGCIDKey = QStringLiteral("gcid");
} // namespace

VRLHTTPRequestPtr VRLExtendedAPIClient::downloadRequestForFile(const DownloadFile& file) const {
    if (file.downloadURL.isEmpty()) {
        VRLLog("Download url empty for file %s", file.description);
        return nullptr;
    }
    VRLHTTPRequestPtr request = VRLHTTPRequest::requestWithURL(file.downloadURL);
    request->setDownloadDestinationPath(file.destinationPath);
    request->setTemporaryFileDownloadPath(file.temporaryPath);
    // A partial file left by a dropped connection or a quit is continued, not fetched again.
    request->setAllowResumeForFileDownloads(true);
    // The transfer stops the moment it passes the size the list announced.
    request->setExpectedDownloadSize(file.expectedSize);
    QVariantMap userInfo{{kObjectIDKey, file.objectID}, {kRemotePathKey, file.remotePath}};
    if (!file.pendingGCID.isNull()) userInfo.insert(kGCIDKey, file.pendingGCID);
    request->setUserInfo(userInfo);
    return request;
}

void VRLExtendedAPIClient::downloadFile(const DownloadFile& file, DownloadHandler handler,
                                        DownloadFailureHandler failureHandler) {
    VRLLog("Adding download operation for '%s' with statusDown: %d, statusUp: %d", file.remotePath,
           file.statusDown, file.statusUp);
    VRLHTTPRequestPtr request = downloadRequestForFile(file);
    if (!request) {
        VRLLog("Could not create download request for file :: %s", file.description);
        return;
    }
    // The blocks belong to the request: they hold it weakly.
    std::weak_ptr<VRLHTTPRequest> weak = request;
    const QString remotePath = file.remotePath;
    if (file.startCheck)
        request->setStartedBlock([weak, remotePath, startCheck = file.startCheck] {
            startCheck(remotePath, [weak] {
                if (VRLHTTPRequestPtr running = weak.lock()) running->cancel();
            });
        });
    request->setCompletionBlock([remotePath, handler = std::move(handler)] {
        VRLLog("completion: %s", remotePath);
        if (handler) handler(remotePath);
    });
    request->setFailedBlock([weak, remotePath, failureHandler = std::move(failureHandler)] {
        VRLHTTPRequestPtr failed = weak.lock();
        if (failureHandler) failureHandler(remotePath, failed ? failed->error() : VRLError());
    });
    m_downloadQueue->addOperation(request);
}

bool VRLExtendedAPIClient::cancelDownload(const QString& remotePath) {
    for (const VRLHTTPRequestPtr& request : m_downloadQueue->operations()) {
        if (request->userInfo().value(kRemotePathKey).toString() != remotePath) continue;
        request->cancel();
        return true;
    }
    return false;
}

bool VRLExtendedAPIClient::currentlyDownloadingGCID(const QByteArray& gcid) const {
    for (const VRLHTTPRequestPtr& request : m_downloadQueue->operations()) {
        const QVariantMap userInfo = request->userInfo();
        const auto found = userInfo.constFind(kGCIDKey);
        if (found != userInfo.constEnd() && found->toByteArray() == gcid) return true;
    }
    return false;
}

void VRLExtendedAPIClient::downloadQueueDidDrain() {
    std::weak_ptr<VRLExtendedAPIClient*> weak = m_self;
    VRLQueue::main().after(kNextBatchDelaySeconds, [weak] {
        if (auto self = weak.lock()) (*self)->handlePendingDownloads();
    });
}

void VRLExtendedAPIClient::attachDownloadsTo(VRLDataModel& model) {
    std::weak_ptr<VRLExtendedAPIClient*> weak = m_self;
    VRLDataModel::SyncCollaborators collaborators;
    // Called from the data model's queues: the request is built from plain values there.
    collaborators.downloadFile = [weak](const VRLDataModel::DownloadRequest& request,
                                        VRLDataModel::DownloadHandler handler,
                                        VRLDataModel::DownloadFailureHandler failureHandler) {
        auto self = weak.lock();
        if (!self) return;
        (*self)->downloadFile(request, std::move(handler), std::move(failureHandler));
    };
    collaborators.currentlyDownloadingGCID = [weak](const QByteArray& gcid) {
        auto self = weak.lock();
        return self && (*self)->currentlyDownloadingGCID(gcid);
    };
    collaborators.cancelDownload = [weak](const QString& remotePath) {
        auto self = weak.lock();
        return self && (*self)->cancelDownload(remotePath);
    };
    collaborators.notifyFileModified = [](const QUrl& url) {
        VRLUserNotifications::sharedInstance().notifyFileModified(url);
    };
    collaborators.notifyFileDeleted = [](const QUrl& url) {
        VRLUserNotifications::sharedInstance().notifyFileDeleted(url);
    };
    collaborators.displayPendingMessage = [] {
        VRLUserNotifications::sharedInstance().displayPendingMessage();
    };
    model.setSyncCollaborators(std::move(collaborators));
}
