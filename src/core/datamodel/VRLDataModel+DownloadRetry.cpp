// VRLDataModel+DownloadRetry.cpp
//
// Back-off for downloads that keep failing: content that never matches its GCID, a redirect loop,
// a host that does not answer, a full disk. Each record (and each unreachable host) waits out its
// own back-off; batches pass over what is waiting, and one wake-up, never more, starts a batch
// when the first back-off ends. Transfer files no record waits for are removed, so a full disk
// is not kept full by leftovers.
// Thread: any; the wake-up runs on the main queue, the clean-up inside the write task at start-up,
// before any transfer writes there.
#include "datamodel/VRLDataModel.h"

#include "gcid/VRLHexExtensions.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <chrono>

namespace {

// A wake-up a little after the end of the back-off finds it over.
constexpr double kWakeUpSlackSeconds = 0.05;

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString hostKey(const QUrl& url) {
    if (url.host().isEmpty()) return {};
    return QStringLiteral("host %1:%2").arg(url.host()).arg(url.port());
}

} // namespace

void VRLDataModel::downloadDidFail(const QString& remotePath, const QString& reason, const QUrl& url) {
    m_downloadBackoff.failed(remotePath, reason);
    if (const QString host = hostKey(url); !host.isEmpty()) m_downloadBackoff.failed(host, reason);
    scheduleDownloadRetry();
}

void VRLDataModel::downloadDidSucceed(const QString& remotePath) {
    m_downloadBackoff.succeeded(remotePath);
}

bool VRLDataModel::isDownloadWaiting(const QString& remotePath, const QUrl& url) const {
    if (m_downloadBackoff.isWaiting(remotePath)) return true;
    const QString host = hostKey(url);
    return !host.isEmpty() && m_downloadBackoff.isWaiting(host);
}

void VRLDataModel::scheduleDownloadRetry() {
    const std::optional<double> wait = m_downloadBackoff.nextDueSeconds();
    if (!wait) return;
    quint64 generation = 0;
    {
        QMutexLocker locker(&m_downloadRetryLock);
        const double now = monotonicSeconds();
        const double due = now + *wait;
        // A wake-up already comes no later than this one would.
        if (m_downloadRetryDue && *m_downloadRetryDue > now &&
            *m_downloadRetryDue <= due + kWakeUpSlackSeconds)
            return;
        m_downloadRetryDue = due;
        generation = ++m_downloadRetryGeneration;
    }
    std::weak_ptr<VRLDataModel*> weak = m_syncSelf;
    VRLQueue::main().after(*wait + kWakeUpSlackSeconds, [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        VRLDataModel* model = *self;
        {
            QMutexLocker locker(&model->m_downloadRetryLock);
            if (model->m_downloadRetryGeneration != generation) return; // replaced by an earlier one
            model->m_downloadRetryDue.reset();
        }
        model->handlePendingDownloads();
    });
}

void VRLDataModel::removeStaleTransferFiles(VRLContext& context) {
    auto& settings = VRLSettingsFactory::sharedInstance();
    // The content a record still waits for: a transfer under way or to come (its partial file is
    // resumed), or finished content waiting to be placed.
    QSet<QString> wanted;
    for (int status : {int(VRLFileStatusDownPendingDownload), int(VRLFileStatusDownDownloading),
                       int(VRLFileStatusDownFinishedDownloadButNotCopied)})
        for (VRLFile* file : VRLFile::filesWithStatusDown(status, context, false))
            if (!file->isDeleted() && !file->pendingGCID().isNull())
                wanted.insert(vrlHexString(file->pendingGCID()));
    const QString folders[] = {settings.pendingDownloadsPath(), settings.completedDownloadsPath()};
    for (const QString& folder : folders) {
        if (folder.isEmpty()) continue;
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (wanted.contains(name)) continue;
            if (QFile::remove(dir.filePath(name)))
                VRLLog("Removed transfer file no record waits for: '%s'", dir.filePath(name));
            else
                VRLLog("Could not remove transfer file no record waits for: '%s'", dir.filePath(name));
        }
    }
}
